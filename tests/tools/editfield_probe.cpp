// Edits one field in the real terminal, on row 7 from column 24 to 80, then writes the
// KeyCode that ended it, the insert flag and the result to a file, one per line.
// Usage: editfield_probe RESULT-FILE [TEXT [HIGHLIGHT]]
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/runstop.h"
#include "console/console.h"
#include "console/editfield.h"
#include "console/terminal.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: editfield_probe RESULT-FILE [TEXT [HIGHLIGHT]]\n");
    return 2;
  }
  Bytes text = argc > 2 ? argv[2] : "";
  const auto highlight = static_cast<std::int16_t>(argc > 3 ? std::atoi(argv[3]) : 0);
  bool insertMode = false;
  std::int16_t key = 0;
  int status = 0;
  {
    const auto platform = MakeTerminalPlatform();
    Console console = MakeConsole(*platform);
    ClearScreen(console);
    try {
      EditField(console, insertMode, highlight, text, 7, 24, 80, key, 0);
    } catch (const RunStop& stop) {
      status = stop.status != 0 ? stop.status : 1;
    }
    ShowScreen(console);
    platform->Restore();
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << key << '\n' << (insertMode ? 1 : 0) << '\n' << text << '\n';
  return out ? status : 1;
}
