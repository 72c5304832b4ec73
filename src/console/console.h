// The Console: the 80x25 screen model and the operations everything is drawn with.
#pragma once
#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "console/platform.h"

struct Console {
  Platform* platform = nullptr;
  Screen screen;
  // Stream mode: standard output is not the console. Printed bytes go to standard output;
  // the fit rule and NextZone count the bytes written since the last line end.
  bool streamMode = false;
  int streamColumn = 1;
  // What the dialogue waits at ("the prompt \"Enter input filename:\""), named on standard
  // error when redirected keys run out there.
  Bytes waitingAt;
};

// A console on the platform; stream mode when its standard output is not the console.
Console MakeConsole(Platform& platform);

void ClearScreen(Console& console);
void MoveCursor(Console& console, std::optional<int> row, std::optional<int> column);
void SetCursorShape(Console& console, bool shown, std::optional<int> first, std::optional<int> last = std::nullopt);
void SetColours(Console& console, int foreground, int background);
void PutText(Console& console, const Bytes& text);
void PutLine(Console& console, const Bytes& text);
void NextZone(Console& console);
int CursorColumn(const Console& console);
void ClearWindow(Console& console, std::int16_t row1, std::int16_t row2, std::int16_t col1, std::int16_t col2);
void LocateColumn(Console& console, std::int16_t column);

// Shows the screen model on the platform (before every wait for a key, and at the end).
void ShowScreen(Console& console);
