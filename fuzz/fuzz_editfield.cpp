// Arbitrary keys into a line-edit field of arbitrary place, width, room and text: at every
// key the cursor stands inside the field, the result fits the field's room, and nothing
// outside the field's row changes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

#include "common/runstop.h"
#include "console/console.h"
#include "console/editfield.h"
#include "fuzz_common.h"
#include "support/scripted_platform.h"

namespace {

// Checks the cursor each time the field asks for a key.
struct CheckingPlatform : ScriptedPlatform {
  const Console* console = nullptr;
  int row = 0, column = 0, rightEdge = 0;
  bool NextKey(bool wait, KeyString& key) override {
    const Screen& screen = console->screen;
    FUZZ_CHECK(screen.cursorColumn >= column && screen.cursorColumn <= rightEdge);
    FUZZ_CHECK(screen.cursorRow == row);
    return ScriptedPlatform::NextKey(wait, key);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  CheckingPlatform platform;
  Console console = MakeConsole(platform);
  platform.console = &console;
  // A screen full of marks, so that any change outside the field shows.
  for (std::size_t i = 0; i < console.screen.cells.size(); ++i) {
    console.screen.cells[i] = Cell{static_cast<std::uint8_t>('A' + i % 26), 0x1E};
  }
  const bool highlight = in.ConsumeBool();
  bool insertMode = in.ConsumeBool();
  const int row = in.ConsumeIntegralInRange(1, 25);
  const int column = in.ConsumeIntegralInRange(2, 80);
  const int rightEdge = in.ConsumeIntegralInRange(column, 80);
  const auto exitKey = static_cast<std::int16_t>(in.ConsumeIntegralInRange(-255, 255));
  // Room for up to 160 cells: a field that scrolls once it is wider than the field.
  const auto capacity = in.ConsumeIntegralInRange<std::size_t>(0, 160);
  Bytes text = in.ConsumeRandomLengthString(100);
  // Control bytes in a given text act when it is printed (a CR ends the row), as the print
  // rules have it; typed keys never put them into the field. The texts here are shown ones.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32) c = '#';
  }
  MoveCursor(console, row, column);
  const Screen before = console.screen;
  // Keys: a byte 0 takes the next byte as a scan code, any other byte is a character.
  const std::vector<std::uint8_t> keys = in.ConsumeRemainingBytes<std::uint8_t>();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == 0 && i + 1 < keys.size()) {
      platform.Press(keys[++i]);
    } else {
      platform.keys.push_back(KeyString(1, static_cast<char>(keys[i])));
    }
  }
  const int width = rightEdge - column + 1;
  const std::size_t room =
      capacity > static_cast<std::size_t>(width) ? std::max(capacity, text.size()) : static_cast<std::size_t>(width);
  platform.row = row;
  platform.column = column;
  platform.rightEdge = rightEdge;

  std::int16_t key = 0;
  try {
    EditField(console, insertMode, highlight ? -1 : 0, text, static_cast<std::int16_t>(row),
              static_cast<std::int16_t>(column), static_cast<std::int16_t>(rightEdge), key, exitKey, capacity);
    FUZZ_CHECK(text.size() <= room);
    FUZZ_CHECK(text.empty() || text.back() != ' ');
  } catch (const RunStop& stop) {
    // Only the end of the scripted keys may end the field otherwise.
    FUZZ_CHECK(!stop.error && platform.keys.empty());
  }
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      if (r == row && c >= column) continue;
      const std::size_t i = static_cast<std::size_t>((r - 1) * kColumns + (c - 1));
      FUZZ_CHECK(console.screen.cells[i].character == before.cells[i].character);
      FUZZ_CHECK(console.screen.cells[i].attribute == before.cells[i].attribute);
    }
  }
  return 0;
}
