#include "console/renderer.h"

#include <gtest/gtest.h>

namespace {

Cell& At(Screen& screen, int row, int column) {
  return screen.cells[static_cast<std::size_t>((row - 1) * kColumns + column - 1)];
}

void Put(Screen& screen, int row, int column, const Bytes& text, std::uint8_t attribute = 0x07) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    At(screen, row, column + static_cast<int>(i)) = {static_cast<std::uint8_t>(text[i]), attribute};
  }
}

// A terminal stand-in: applies the renderer's output (CUP, ED 2, SGR, characters) to a grid
// so that tests can check what the terminal would show.
struct FakeTerminal {
  int rows, columns;
  std::vector<Bytes> text;
  int row = 1, column = 1;
  bool scrolled = false;
  FakeTerminal(int r, int c) : rows(r), columns(c), text(r, Bytes(c, '.')) {}
  void Apply(const Bytes& out) {
    for (std::size_t i = 0; i < out.size();) {
      if (out[i] == '\x1b') {
        std::size_t end = i + 2;
        while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7E)) ++end;
        const Bytes body = out.substr(i + 2, end - i - 2);
        const char final = out[end];
        if (final == 'H') {
          const std::size_t semi = body.find(';');
          row = body.empty() ? 1 : std::stoi(body.substr(0, semi));
          column = semi == Bytes::npos ? 1 : std::stoi(body.substr(semi + 1));
        } else if (final == 'J' && body == "2") {
          for (Bytes& line : text) line.assign(static_cast<std::size_t>(columns), ' ');
        }
        i = end + 1;
        continue;
      }
      ASSERT_GE(static_cast<unsigned char>(out[i]), 32) << "control byte " << int(out[i]);
      if (row == rows && column > columns) scrolled = true;
      if (row <= rows && column <= columns) text[row - 1][column - 1] = out[i];
      if (row == rows && column == columns) scrolled = true;  // a wrap from here scrolls
      ++column;
      ++i;
    }
  }
};

TEST(Renderer, FirstRenderClearsAndDrawsThenOnlyChangesAreWritten) {
  RenderState state;
  Screen screen;
  Put(screen, 1, 36, "Scrivlet");
  Put(screen, 25, 1, "bottom");
  screen.cursorRow = 4;
  screen.cursorColumn = 1;
  FakeTerminal terminal(30, 100);
  const Bytes first = RenderScreen(state, screen, 30, 100, false);
  EXPECT_EQ(first.rfind("\x1b[H\x1b[2J"), first.find("\x1b[H\x1b[2J"));
  EXPECT_NE(first.find("\x1b[H\x1b[2J"), Bytes::npos);
  terminal.text.assign(30, Bytes(100, '#'));  // the terminal's old content goes
  terminal.Apply(first);
  EXPECT_EQ(terminal.text[0].substr(30, 20), "     Scrivlet       ");
  EXPECT_EQ(terminal.text[24].substr(0, 8), "bottom  ");
  EXPECT_EQ(terminal.text[29], Bytes(100, ' '));
  EXPECT_EQ(terminal.row, 4);
  EXPECT_EQ(terminal.column, 1);

  // Unchanged: nothing at all to write.
  EXPECT_EQ(RenderScreen(state, screen, 30, 100, false), "");

  // One changed cell: only it, then the cursor.
  At(screen, 10, 20).character = 'X';
  const Bytes one = RenderScreen(state, screen, 30, 100, false);
  EXPECT_EQ(one, "\x1b[10;20HX\x1b[4;1H");

  // After Invalidate (someone else wrote to the terminal) everything is drawn again.
  Invalidate(state);
  const Bytes again = RenderScreen(state, screen, 30, 100, false);
  EXPECT_NE(again.find("\x1b[2J"), Bytes::npos);
  EXPECT_NE(again.find("Scrivlet"), Bytes::npos);
  // And a change of the terminal's size likewise, also when the screen drawn again is the
  // one the state keeps.
  const Bytes resized = RenderScreen(state, state.last, 40, 100, false);
  EXPECT_NE(resized.find("\x1b[2J"), Bytes::npos);
  EXPECT_NE(resized.find("Scrivlet"), Bytes::npos);
  EXPECT_EQ(state.last.cells[9 * kColumns + 19].character, 'X');
}

TEST(Renderer, CursorPositionVisibilityAndShape) {
  RenderState state;
  Screen screen;
  const Bytes first = RenderScreen(state, screen, 25, 80, false);
  EXPECT_NE(first.find("\x1b[?25l"), Bytes::npos);  // hidden at start
  EXPECT_NE(first.find("\x1b[3 q"), Bytes::npos);   // underline 6..7
  screen.cursorShown = true;
  screen.cursorRow = 7;
  screen.cursorColumn = 81;  // PendingWrap shows on column 80
  EXPECT_EQ(RenderScreen(state, screen, 25, 80, false), "\x1b[7;80H\x1b[?25h");
  screen.shapeFirst = 0;
  EXPECT_EQ(RenderScreen(state, screen, 25, 80, false), "\x1b[1 q");
  // A changed cell with the cursor shown: hidden while the cell is written.
  At(screen, 2, 2).character = 'y';
  EXPECT_EQ(RenderScreen(state, screen, 25, 80, false), "\x1b[?25l\x1b[2;2Hy\x1b[7;80H\x1b[?25h");
  // The linux console has a sequence of its own for the shape.
  RenderState linuxState;
  linuxState.linuxConsole = true;
  const Bytes block = RenderScreen(linuxState, screen, 25, 80, false);
  EXPECT_NE(block.find("\x1b[?6c"), Bytes::npos);
  EXPECT_EQ(block.find(" q"), Bytes::npos);
  screen.shapeFirst = 6;
  EXPECT_EQ(RenderScreen(linuxState, screen, 25, 80, false), "\x1b[?2c");
}

TEST(Renderer, ColoursAndAttributes) {
  EXPECT_EQ(AttributeSgr(0x07), "0");
  EXPECT_EQ(AttributeSgr(0x00), "0");
  EXPECT_EQ(AttributeSgr(0x70), "0;7");
  EXPECT_EQ(AttributeSgr(0xF0), "0;7;5");
  EXPECT_EQ(AttributeSgr(0x87), "0;5");
  EXPECT_EQ(AttributeSgr(0x01), "0;34");     // PC blue
  EXPECT_EQ(AttributeSgr(0x04), "0;31");     // PC red
  EXPECT_EQ(AttributeSgr(0x03), "0;36");     // PC cyan
  EXPECT_EQ(AttributeSgr(0x06), "0;33");     // PC brown
  EXPECT_EQ(AttributeSgr(0x1E), "0;93;44");  // yellow on blue
  EXPECT_EQ(AttributeSgr(0x4F), "0;97;41");  // white on red
  EXPECT_EQ(AttributeSgr(0x0C), "0;91");     // light red on the terminal's background

  // A highlighted text is drawn in reverse video and the attributes end reset.
  RenderState state;
  Screen screen;
  RenderScreen(state, screen, 25, 80, false);
  Put(screen, 7, 24, "AB", 0x70);
  Put(screen, 7, 26, "c");
  EXPECT_EQ(RenderScreen(state, screen, 25, 80, false), "\x1b[7;24H\x1b[0;7mAB\x1b[0mc\x1b[1;1H");
  Put(screen, 8, 1, "z", 0x1E);
  const Bytes out = RenderScreen(state, screen, 25, 80, false);
  EXPECT_EQ(out, "\x1b[8;1H\x1b[0;93;44mz\x1b[0m\x1b[1;1H");
}

TEST(Renderer, CharactersOfTheCodePage) {
  RenderState state;
  Screen screen;
  RenderScreen(state, screen, 25, 80, true);
  Put(screen, 1, 1, Bytes("\x01\x1b\x7f\xb0\x82\x9b", 6));
  At(screen, 1, 7).character = 0;
  const Bytes utf8 = RenderScreen(state, screen, 25, 80, true);
  EXPECT_EQ(utf8,
            "\x1b[1;1H\xe2\x98\xba\xe2\x86\x90\xe2\x8c\x82\xe2\x96\x91\xc3\xa9\xc2\xa2 "
            "\x1b[1;1H");
  // Another locale: bytes as they are, but no control byte (C0 or C1) reaches the terminal.
  RenderState other;
  RenderScreen(other, Screen{}, 25, 80, false);
  const Bytes plain = RenderScreen(other, screen, 25, 80, false);
  EXPECT_EQ(plain, "\x1b[1;1H???\xb0?? \x1b[1;1H");
}

TEST(Renderer, TerminalSmallerThanTheScreenShowsWhatFits) {
  Screen screen;
  for (int row = 1; row <= kRows; ++row) Put(screen, row, 1, Bytes(kColumns, 'a' + row % 26));
  screen.cursorRow = 25;
  screen.cursorColumn = 80;
  for (auto [rows, columns] : {std::pair{10, 40}, std::pair{25, 80}, std::pair{24, 100}}) {
    RenderState state;
    FakeTerminal terminal(rows, columns);
    terminal.Apply(RenderScreen(state, screen, rows, columns, false));
    EXPECT_FALSE(terminal.scrolled) << rows << "x" << columns;
    for (int row = 1; row <= std::min(rows, kRows); ++row) {
      Bytes expected(static_cast<std::size_t>(std::min(columns, kColumns)), 'a' + row % 26);
      expected.resize(static_cast<std::size_t>(columns), ' ');
      if (row == rows && columns <= kColumns) expected.back() = ' ';  // would scroll
      EXPECT_EQ(terminal.text[row - 1], expected) << rows << "x" << columns << " row " << row;
    }
    EXPECT_EQ(terminal.row, std::min(rows, 25));
    EXPECT_EQ(terminal.column, std::min(columns, 80));
  }
}

// Row 25 of the terminal, outside the model: the text, blanks to column 80 (not the bottom
// right cell), the cursor back where the last render put it, and the model's rows untouched.
TEST(Renderer, StatusRowLeavesTheModelAndTheCursorAlone) {
  Screen screen;
  Put(screen, 9, 1, "row nine");
  screen.cursorRow = 9;
  screen.cursorColumn = 1;
  screen.cursorShown = true;
  for (auto [rows, columns] : {std::pair{25, 80}, std::pair{30, 100}}) {
    SCOPED_TRACE(rows);
    RenderState state;
    EXPECT_EQ(RenderStatusRow(state, "early", rows, columns, false), "");  // nothing rendered yet
    FakeTerminal terminal(rows, columns);
    terminal.Apply(RenderScreen(state, screen, rows, columns, false));
    const Screen rendered = state.last;
    const Bytes shown = RenderStatusRow(state, "IN.TXT  45%", rows, columns, false);
    EXPECT_EQ(shown.rfind("\x1b[?25l", 0), 0u);              // hidden while it draws
    EXPECT_EQ(shown.substr(shown.size() - 6), "\x1b[?25h");  // and shown again
    terminal.Apply(shown);
    EXPECT_FALSE(terminal.scrolled);
    const std::size_t width = rows == kRows ? 79 : 80;
    EXPECT_EQ(terminal.text[24].substr(0, width), "IN.TXT  45%" + Bytes(width - 11, ' '));
    EXPECT_EQ(terminal.text[8].substr(0, 8), "row nine");
    EXPECT_EQ(std::pair(terminal.row, terminal.column), std::pair(9, 1));
    terminal.Apply(RenderStatusRow(state, "", rows, columns, false));
    EXPECT_EQ(terminal.text[24].substr(0, width), Bytes(width, ' '));
    EXPECT_EQ(std::pair(terminal.row, terminal.column), std::pair(9, 1));
    // The renderer's record of the terminal is the model's, so nothing more is to be drawn.
    EXPECT_EQ(RenderScreen(state, rendered, rows, columns, false), "");
  }
  RenderState small;
  RenderScreen(small, screen, 24, 80, false);
  EXPECT_EQ(RenderStatusRow(small, "IN.TXT", 24, 80, false), "");  // no row 25 to show it on
}

// A terminal too small for the screen: cleared, the two lines centred and cut to its width,
// nothing scrolled, and the next render draws everything again.
TEST(Renderer, SizeNoticeOnATerminalTooSmall) {
  Screen screen;
  Put(screen, 1, 1, "banner");
  const struct Case {
    int rows, columns;
    std::vector<std::pair<int, Bytes>> lines;  // row, then the row's text
  } cases[] = {
      {20,
       60,
       {{10, Bytes(20, ' ') + "Scrivlet needs 80x25" + Bytes(20, ' ')},
        {11, Bytes(19, ' ') + "this terminal is 60x20" + Bytes(19, ' ')}}},
      {24,
       80,
       {{12, Bytes(30, ' ') + "Scrivlet needs 80x25" + Bytes(30, ' ')},
        {13, Bytes(29, ' ') + "this terminal is 80x24" + Bytes(29, ' ')}}},
      {1, 12, {{1, "Scrivlet ne "}}},
      {2, 10, {{1, "Scrivlet n"}, {2, "this term "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    RenderState state;
    FakeTerminal terminal(c.rows, c.columns);
    terminal.Apply(RenderScreen(state, screen, c.rows, c.columns, false));
    const Bytes notice = RenderSizeNotice(state, c.rows, c.columns);
    EXPECT_EQ(notice.rfind("\x1b[?25l", 0), 0u);
    terminal.Apply(notice);
    EXPECT_FALSE(terminal.scrolled);
    for (int row = 1; row <= c.rows; ++row) {
      Bytes expected(static_cast<std::size_t>(c.columns), ' ');
      for (const auto& [at, text] : c.lines) {
        if (at == row) expected = text;
      }
      EXPECT_EQ(terminal.text[row - 1], expected) << row;
    }
    EXPECT_FALSE(state.valid);
    EXPECT_NE(RenderScreen(state, screen, c.rows, c.columns, false).find("\x1b[2J"), Bytes::npos);
  }
  EXPECT_FALSE(ScreenFits(24, 80));
  EXPECT_FALSE(ScreenFits(25, 79));
  EXPECT_TRUE(ScreenFits(25, 80));
  EXPECT_TRUE(ScreenFits(60, 200));
}

}  // namespace
