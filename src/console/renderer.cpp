#include "console/renderer.h"

#include <algorithm>
#include <string>

#include "common/cp437.h"

namespace {

// PC colour numbers in ANSI order: PC 1 is blue (ANSI 4), PC 4 red (ANSI 1), 3 and 6 swap.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(Bytes& out, int n) { out += std::to_string(n); }

void MoveTo(Bytes& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  out.push_back(';');
  AppendNumber(out, column);
  out.push_back('H');
}

// A cursor shape as the terminal can show it: an underline for a shape in the lower half of
// the cell, otherwise a block; both blinking (DECSCUSR 3 and 1, or on the linux console its
// own sizes 2 and 6).
void AppendCursorShape(Bytes& out, int first, int last, bool linuxConsole) {
  const bool underline = first <= last && first >= 4;
  if (linuxConsole) {
    out += underline ? "\x1b[?2c" : "\x1b[?6c";
  } else {
    out += underline ? "\x1b[3 q" : "\x1b[1 q";
  }
}

bool SameCell(const Cell& a, const Cell& b) { return a.character == b.character && a.attribute == b.attribute; }

}  // namespace

Bytes AttributeSgr(std::uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  const bool blink = (attribute & 0x80) != 0;
  Bytes sgr = "0";
  const int pair = attribute & 0x7F;
  if (pair == 0x70) {
    sgr += ";7";
  } else if (pair != 0x07 && pair != 0x00) {
    sgr.push_back(';');
    AppendNumber(sgr, (foreground < 8 ? 30 : 90) + kAnsiOfPc[foreground & 7]);
    // Background 0 stays the terminal's own background.
    if (background != 0) {
      sgr.push_back(';');
      AppendNumber(sgr, 40 + kAnsiOfPc[background]);
    }
  }
  if (blink) sgr += ";5";
  return sgr;
}

void AppendCellCharacter(Bytes& out, std::uint8_t character, bool utf8) {
  if (utf8) {
    AppendUtf8(out, Cp437ToUnicode(character));
  } else if (character == 0) {
    out.push_back(' ');
  } else if (character < 32 || character == 127 || (character >= 0x80 && character < 0xA0)) {
    // Control bytes (C0 and C1) would act on the terminal instead of showing.
    out.push_back('?');
  } else {
    out.push_back(static_cast<char>(character));
  }
}

Bytes RenderScreen(RenderState& state, const Screen& screen, int terminalRows, int terminalColumns, bool utf8) {
  if (&screen == &state.last) {  // drawing the last screen again (after a resize)
    const Screen copy = screen;
    return RenderScreen(state, copy, terminalRows, terminalColumns, utf8);
  }
  Bytes out;
  const bool redraw = !state.valid || state.terminalRows != terminalRows || state.terminalColumns != terminalColumns;
  if (redraw) {
    out += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    // The cleared terminal shows blanks in the normal colours: only other cells are drawn.
    state.last = Screen{};
    state.last.cursorShown = false;
    state.last.shapeFirst = -1;  // the shape is sent afresh
  }
  const int rows = std::min(kRows, terminalRows);
  const int columns = std::min(kColumns, terminalColumns);
  int atRow = 0, atColumn = 0;  // the terminal's cursor while cells are written, 0: unknown
  int attribute = 0x07;         // the terminal's attribute: every render ends in SGR 0
  bool cellsWritten = false;
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      if (row == terminalRows && column == terminalColumns) continue;  // would scroll
      const std::size_t index = static_cast<std::size_t>((row - 1) * kColumns + column - 1);
      const Cell& cell = screen.cells[index];
      if (SameCell(cell, state.last.cells[index])) continue;
      if (!cellsWritten && state.last.cursorShown) {
        out += "\x1b[?25l";  // no cursor flying over the screen while cells are written
        state.last.cursorShown = false;
      }
      cellsWritten = true;
      if (atRow != row || atColumn != column) MoveTo(out, row, column);
      if (cell.attribute != attribute) {
        out += "\x1b[" + AttributeSgr(cell.attribute) + "m";
        attribute = cell.attribute;
      }
      AppendCellCharacter(out, cell.character, utf8);
      atRow = row;
      // After the last column the terminal's cursor position is not to be trusted.
      atColumn = column < terminalColumns ? column + 1 : 0;
    }
  }
  if (attribute != 0x07) out += "\x1b[0m";

  const int cursorRow = std::min(screen.cursorRow, std::max(1, terminalRows));
  const int cursorColumn = std::min({screen.cursorColumn, kColumns, std::max(1, terminalColumns)});
  const bool cursorMoved = state.last.cursorRow != screen.cursorRow || state.last.cursorColumn != screen.cursorColumn;
  if (cellsWritten || cursorMoved || redraw) MoveTo(out, cursorRow, cursorColumn);
  if (screen.shapeFirst != state.last.shapeFirst || screen.shapeLast != state.last.shapeLast) {
    AppendCursorShape(out, screen.shapeFirst, screen.shapeLast, state.linuxConsole);
  }
  if (screen.cursorShown != state.last.cursorShown) {
    out += screen.cursorShown ? "\x1b[?25h" : "\x1b[?25l";
  }
  state.last = screen;
  state.valid = true;
  state.terminalRows = terminalRows;
  state.terminalColumns = terminalColumns;
  return out;
}

Bytes RenderStatusRow(const RenderState& state, const Bytes& text, int terminalRows, int terminalColumns, bool utf8) {
  if (!state.valid || terminalRows < kRows || terminalColumns < 1) return {};
  int width = std::min(kColumns, terminalColumns);
  if (terminalRows == kRows && width == terminalColumns) --width;
  const Screen& shown = state.last;
  Bytes out;
  if (shown.cursorShown) out += "\x1b[?25l";
  MoveTo(out, kRows, 1);
  out += "\x1b[0m";
  for (int i = 0; i < width; ++i) {
    AppendCellCharacter(out, i < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[i]) : ' ', utf8);
  }
  MoveTo(out, std::min(shown.cursorRow, terminalRows), std::min({shown.cursorColumn, kColumns, terminalColumns}));
  if (shown.cursorShown) out += "\x1b[?25h";
  return out;
}

Bytes RenderSizeNotice(RenderState& state, int terminalRows, int terminalColumns) {
  Invalidate(state);
  const std::string lines[] = {
      "Scrivlet needs " + std::to_string(kColumns) + "x" + std::to_string(kRows),
      "this terminal is " + std::to_string(terminalColumns) + "x" + std::to_string(terminalRows)};
  Bytes out = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
  const int top = std::max(1, (terminalRows - 2) / 2 + 1);
  for (int i = 0; i < 2 && top + i <= terminalRows; ++i) {
    const int row = top + i;
    // The bottom right cell is left out: writing it could make the terminal scroll.
    const int room = std::max(0, row == terminalRows ? terminalColumns - 1 : terminalColumns);
    const std::string line = lines[i].substr(0, static_cast<std::size_t>(room));
    if (line.empty()) continue;
    MoveTo(out, row, std::max(1, (terminalColumns - static_cast<int>(line.size())) / 2 + 1));
    out += line;
  }
  return out;
}
