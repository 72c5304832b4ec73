// The renderer: turns the screen model into the bytes that bring a terminal up to date,
// writing only what changed since the last render.
#pragma once
#include "common/bytes.h"
#include "console/platform.h"

struct RenderState {
  bool valid = false;                         // false: the terminal's content is unknown, the next render redraws
  Screen last;                                // the screen as last rendered
  int terminalRows = 0, terminalColumns = 0;  // the terminal's size at the last render
  // The linux console shapes its cursor with its own sequence (CSI ? n c), not DECSCUSR.
  bool linuxConsole = false;
};

// The bytes that show `screen` at the top left of a terminal of the given size, then place
// the cursor at the model's cursor with its visibility and shape. The first render, and
// any after a change of size or after Invalidate, clears the terminal and draws every cell.
// Cells outside the terminal are left out, and so is its bottom right cell, which could
// make the terminal scroll.
Bytes RenderScreen(RenderState& state, const Screen& screen, int terminalRows, int terminalColumns, bool utf8);

// The bytes that show `text` on row 25 of the terminal in the normal colours, blanks to
// column 80 after it (an empty text blanks the row), and put the cursor back where the
// last render left it. Row 25 of the screen model is not looked at or changed. Nothing
// before a first render, or when the terminal has fewer than 25 rows; the terminal's
// bottom right cell is left out.
Bytes RenderStatusRow(const RenderState& state, const Bytes& text, int terminalRows, int terminalColumns, bool utf8);

// Whether a terminal of that size can show the whole 80x25 screen.
inline bool ScreenFits(int terminalRows, int terminalColumns) {
  return terminalRows >= kRows && terminalColumns >= kColumns;
}

// The bytes that clear a terminal too small for the screen and show, centred, the size the
// screen needs and the size the terminal has ("Scrivlet needs 80x25", "this terminal is
// 60x20"), each line cut to the terminal's width, the cursor hidden. The terminal then no
// longer shows the last render (`state` is invalidated).
Bytes RenderSizeNotice(RenderState& state, int terminalRows, int terminalColumns);

// The terminal no longer shows the last render: the next one redraws everything.
inline void Invalidate(RenderState& state) { state.valid = false; }

// The SGR parameters of a cell attribute ("0" for the normal pair, "0;7" for the
// highlight, the mapped ANSI colours for the rest).
Bytes AttributeSgr(std::uint8_t attribute);

// The terminal bytes that show one cell's character.
void AppendCellCharacter(Bytes& out, std::uint8_t character, bool utf8);
