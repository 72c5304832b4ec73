/*
 * Carries out printing, cursor and colour commands on a screen held in memory, or sends printed
 * text to standard output when that is no console. MakeConsole picks the mode once, and Print then
 * feeds each byte to PrintByte or StreamByte. The screen cursor and the stream column are separate
 * positions, and PrintColumn picks the one that counts. Cursor and colour commands act on the
 * screen in either mode, and values that Check refuses end the run before anything is changed.
 */
#include "console/console.h"

#include <algorithm>

#include "common/runstop.h"

namespace {

constexpr int kWindowBottom = 24;  // rows 1..24 scroll; row 25 never does
// The column after a full row. The move to the next row is held back until something needs it, so
// a text of exactly 80 bytes followed by a line end leaves no empty row.
constexpr int kPendingWrap = kColumns + 1;
constexpr int kTabWidth = 8;
constexpr int kZoneWidth = 14;
constexpr std::size_t kLongText = 256;

// Row and column count from 1 and are not checked. The PendingWrap column would land on the first
// cell of the next row, so it must be resolved before a call.
Cell& CellAt(Screen& screen, int row, int column) { return screen.cells[(row - 1) * kColumns + (column - 1)]; }

// Bits 0-3 hold the foreground, bits 4-6 the background, and bit 7 is set for foregrounds 16 to
// 31. Foreground 30 on background 1 gives 16 + 14 + 128 = 158.
std::uint8_t CurrentAttribute(const Screen& screen) {
  int attribute = (screen.background & 7) * 16 + (screen.foreground & 15);
  if (screen.foreground >= 16) attribute |= 128;
  return static_cast<std::uint8_t>(attribute);
}

void BlankRow(Screen& screen, int row, std::uint8_t attribute) {
  for (int c = 1; c <= kColumns; ++c) CellAt(screen, row, c) = Cell{' ', attribute};
}

// Rows 2..24 move up to rows 1..23; row 24 becomes blank in the current colours.
void ScrollWindow(Screen& screen) {
  auto first = screen.cells.begin();
  // The ranges overlap, which std::copy allows here because the destination starts before the
  // source.
  std::copy(first + kColumns, first + kWindowBottom * kColumns, first);
  BlankRow(screen, kWindowBottom, CurrentAttribute(screen));
}

// Column 1 of the next row; below row 24 (also from row 25) the window scrolls and the
// cursor stays on row 24. From the PendingWrap state this is the one move to the next row.
void LineEnd(Screen& screen) {
  screen.cursorColumn = 1;
  if (screen.cursorRow >= kWindowBottom) {
    ScrollWindow(screen);
    screen.cursorRow = kWindowBottom;
  } else {
    ++screen.cursorRow;
  }
}

void WriteByte(Screen& screen, std::uint8_t byte) {
  // The held-back line end is carried out only now, when another byte really comes; on row 24 this
  // is what scrolls the window.
  if (screen.cursorColumn == kPendingWrap) LineEnd(screen);
  CellAt(screen, screen.cursorRow, screen.cursorColumn) = Cell{byte, CurrentAttribute(screen)};
  ++screen.cursorColumn;
}

// PendingWrap acts like column 80: the cursor goes to the start of the next row, or stays where it
// is on rows 24 and 25.
void CursorRight(Screen& screen) {
  if (screen.cursorColumn < kColumns) {
    ++screen.cursorColumn;
  } else if (screen.cursorRow < kWindowBottom) {
    ++screen.cursorRow;
    screen.cursorColumn = 1;
  }
}

// From PendingWrap this goes back to column 80, onto the byte just written.
void CursorLeft(Screen& screen) {
  if (screen.cursorColumn > 1) {
    --screen.cursorColumn;
  } else if (screen.cursorRow > 1) {
    --screen.cursorRow;
    screen.cursorColumn = kColumns;
  }
}

void PrintByte(Console& console, std::uint8_t byte) {
  Screen& screen = console.screen;
  switch (byte) {
    case 0:
      break;
    case 7:
      console.platform->Bell();
      break;
    case 9:
      // At least one blank is written, then more up to the next column 1, 9, 17 and so on. From
      // column 8 one blank is enough; from column 80 the tab ends in PendingWrap.
      do WriteByte(screen, ' ');
      while ((screen.cursorColumn - 1) % kTabWidth != 0);
      break;
    case 10:
    case 13:
      // Each of the two bytes ends a line by itself, so the pair 13, 10 moves down twice.
      LineEnd(screen);
      break;
    case 11:
      screen.cursorRow = 1;
      screen.cursorColumn = 1;
      break;
    case 12:
      // Row 25 keeps its content here, unlike in ClearScreen.
      for (int r = 1; r <= kWindowBottom; ++r) BlankRow(screen, r, CurrentAttribute(screen));
      screen.cursorRow = 1;
      screen.cursorColumn = 1;
      break;
    case 28:
      CursorRight(screen);
      break;
    case 29:
      CursorLeft(screen);
      break;
    case 30:
      if (screen.cursorRow > 1) --screen.cursorRow;
      break;
    case 31:
      if (screen.cursorRow < kWindowBottom) ++screen.cursorRow;
      break;
    default:
      WriteByte(screen, byte);
      break;
  }
}

// The stream form of one printed byte, appended to `out` for a single write.
void StreamByte(Console& console, std::uint8_t byte, Bytes& out) {
  switch (byte) {
    case 0:
      break;
    case 7:
      // The text collected so far goes out first, so that the bell keeps its place in the output.
      console.platform->WriteOut(out);
      out.clear();
      console.platform->Bell();
      break;
    case 9:
      // Standard output is no screen: a tab is one byte there like any other.
      out.push_back('\t');
      ++console.streamColumn;
      break;
    case 10:
    case 13:
      out += "\r\n";
      console.streamColumn = 1;
      break;
    default:
      // The screen's cursor and clearing codes (11, 12, 28 to 31) have no effect of their own
      // here: they pass through and count as one column each.
      out.push_back(static_cast<char>(byte));
      ++console.streamColumn;
      break;
  }
}

// The column printing goes on from: the stream column, or the cursor (81 in PendingWrap).
int PrintColumn(const Console& console) {
  return console.streamMode ? console.streamColumn : console.screen.cursorColumn;
}

// A text that doesn't fit in the rest of the row starts on a new one. At column 78 there is room
// for 81 - 78 = 3 bytes, so a fourth moves the whole text down. The length counts bytes, controls
// included. At column 1 no line end is added: a long text then wraps on the screen but runs on
// unbroken in the stream. An empty text always fits, so PutLine with one gives a single line end.
void Print(Console& console, const Bytes& text, bool endLine) {
  const int column = PrintColumn(console);
  const bool fits =
      text.empty() || (static_cast<long>(text.size()) <= kPendingWrap - column && text.size() < kLongText);
  const bool lineEndFirst = !fits && column != 1;
  if (console.streamMode) {
    Bytes out;
    // The four extra bytes are for a line end before and one after the text, two bytes each.
    out.reserve(text.size() + 4);
    if (lineEndFirst) StreamByte(console, '\n', out);
    for (char c : text) StreamByte(console, static_cast<std::uint8_t>(c), out);
    if (endLine) StreamByte(console, '\n', out);
    if (!out.empty()) console.platform->WriteOut(out);
    return;
  }
  if (lineEndFirst) LineEnd(console.screen);
  for (char c : text) PrintByte(console, static_cast<std::uint8_t>(c));
  if (endLine) LineEnd(console.screen);
}

void Check(bool ok) {
  if (!ok) RunError("Illegal function call");
}

}  // namespace

Console MakeConsole(Platform& platform) {
  Console console;
  console.platform = &platform;
  console.streamMode = !platform.StdoutIsConsole();
  return console;
}

void ClearScreen(Console& console) {
  Screen& screen = console.screen;
  for (int r = 1; r <= kRows; ++r) BlankRow(screen, r, CurrentAttribute(screen));
  screen.cursorRow = 1;
  screen.cursorColumn = 1;
}

void MoveCursor(Console& console, std::optional<int> row, std::optional<int> column) {
  Screen& screen = console.screen;
  Check(!row || (*row >= 1 && *row <= kRows));
  Check(!column || (*column >= 1 && *column <= kColumns));
  if (row) screen.cursorRow = *row;
  if (column) screen.cursorColumn = *column;
  // When only the row is given, a held-back wrap is dropped; otherwise the next byte would go to
  // the row below the one asked for.
  if (screen.cursorColumn == kPendingWrap) screen.cursorColumn = kColumns;
}

void SetCursorShape(Console& console, bool shown, std::optional<int> first, std::optional<int> last) {
  // A last line without a first one is refused. With neither, only the visibility changes; with
  // the first alone, the shape is that single line.
  Check(first || !last);
  const auto inRange = [](std::optional<int> line) { return !line || (*line >= 0 && *line <= 31); };
  Check(inRange(first) && inRange(last));
  Screen& screen = console.screen;
  screen.cursorShown = shown;
  if (first) {
    screen.shapeFirst = *first;
    screen.shapeLast = last.value_or(*first);
  }
}

void SetColours(Console& console, int foreground, int background) {
  // Backgrounds 8 to 15 are accepted, but CurrentAttribute keeps only their low three bits, so 9
  // shows as 1. Cells already written keep their colours.
  Check(foreground >= 0 && foreground <= 31 && background >= 0 && background <= 15);
  console.screen.foreground = foreground;
  console.screen.background = background;
}

void PutText(Console& console, const Bytes& text) { Print(console, text, false); }

void PutLine(Console& console, const Bytes& text) { Print(console, text, true); }

void NextZone(Console& console) {
  const int column = PrintColumn(console);
  // The blanks lead to the next column 1, 15, 29 and so on: from column 10 they are 14 - 9 = 5.
  const int blanks = kZoneWidth - (column - 1) % kZoneWidth;
  // The next zone must fit whole. Column 56 needs 1 + 14 of the 25 columns left and moves to 57;
  // column 57 needs 28 of 24, so the line ends instead.
  if (blanks + kZoneWidth <= kPendingWrap - column) {
    PutText(console, Bytes(blanks, ' '));
  } else if (column != 1) {
    PutLine(console, Bytes());
  }
}

// In PendingWrap the answer is 1, the column where the next byte will land.
int CursorColumn(const Console& console) {
  const int column = console.screen.cursorColumn;
  return column == kPendingWrap ? 1 : column;
}

void ClearWindow(Console& console, std::int16_t row1, std::int16_t row2, std::int16_t col1, std::int16_t col2) {
  // The corners as the registers carry them: CH/CL and DH/DL, counted from 0. The rectangle
  // is cut to the screen at its lower right corner; an upper left corner beyond the lower
  // right one (after the cut) blanks nothing.
  const auto cx = static_cast<std::uint16_t>(row1 * 256 + col1 - 257);
  const auto dx = static_cast<std::uint16_t>(row2 * 256 + col2 - 257);
  const int top = cx >> 8, left = cx & 0xFF;
  const int bottom = std::min(dx >> 8, kRows - 1), right = std::min(dx & 0xFF, kColumns - 1);
  for (int r = top; r <= bottom; ++r) {
    // The cells get attribute 0, not the current colours, and the cursor stays where it is.
    for (int c = left; c <= right; ++c) CellAt(console.screen, r + 1, c + 1) = Cell{' ', 0x00};
  }
}

void LocateColumn(Console& console, std::int16_t column) { MoveCursor(console, std::nullopt, column); }

// The printing and cursor routines here don't call this, so the caller decides when their changes
// are shown.
void ShowScreen(Console& console) { console.platform->Show(console.screen); }
