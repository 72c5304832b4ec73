// Drives the console through the real terminal, for the terminal tests. It shows a few
// texts (one highlighted), then reports every key: row 4 holds "KEY n: code" for the n-th
// key, row 6 the codes of the last 12 keys. The cursor waits on row 10, column 5.
//   q  ends the probe normally
//   e  writes a report line at the cursor straight to the terminal, then ends (status 1)
//   a  aborts (a crash)
//   h  hides the cursor
//   t  shows the platform's steady clock on row 8 ("CLOCK n", milliseconds)
// Its process id stands on row 3, for the tests that send it signals.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <string>

#include "common/runstop.h"
#include "common/signals.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/terminal.h"

int main() {
  InstallStopSignals();
  std::unique_ptr<Platform> platform = MakeTerminalPlatform();
  Console console = MakeConsole(*platform);
  RunStop stop;
  try {
    ClearScreen(console);
    PutLine(console, "CONSOLE PROBE");
    PutText(console, "plain ");
    SetColours(console, 0, 7);
    PutText(console, "HIGHLIGHT");
    SetColours(console, 7, 0);
    PutLine(console, " plain \x01\xb0\x82");
    PutLine(console, "PID " + std::to_string(getpid()));
    SetCursorShape(console, true, 0, 7);
    std::deque<std::int16_t> last;
    for (int count = 1;; ++count) {
      MoveCursor(console, 10, 5);
      const std::int16_t key = WaitKey(console);
      if (key == 'q') break;
      if (key == 'a') std::abort();
      if (key == 'h') SetCursorShape(console, false, 0, 7);
      if (key == 'e') {
        ShowScreen(console);
        platform->WriteOut("\r\nREPORT \x01 at the cursor\r\n");
        EndRun(1);
      }
      last.push_back(key);
      if (last.size() > 12) last.pop_front();
      Bytes log;
      for (std::int16_t code : last) log += (log.empty() ? "" : " ") + std::to_string(code);
      ClearWindow(console, 4, 9, 1, 80);
      MoveCursor(console, 4, 1);
      PutText(console, "KEY " + std::to_string(count) + ": " + std::to_string(key));
      MoveCursor(console, 6, 1);
      PutText(console, log);
      if (key == 't') {
        MoveCursor(console, 8, 1);
        PutText(console, "CLOCK " + std::to_string(platform->SteadyMilliseconds()));
      }
    }
  } catch (RunStop& end) {
    stop = end;
  }
  if (!stop.error && stop.status == 0) ShowScreen(console);
  platform->Restore();
  if (stop.signal != 0) {
    std::signal(stop.signal, SIG_DFL);
    std::raise(stop.signal);
  }
  return stop.status;
}
