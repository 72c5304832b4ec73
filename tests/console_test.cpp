#include "console/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/runstop.h"
#include "support/scripted_platform.h"

namespace {

// Counts the writes to standard output, to show that printing is batched.
struct CountingPlatform : ScriptedPlatform {
  int writes = 0;
  void WriteOut(const Bytes& bytes) override {
    ++writes;
    ScriptedPlatform::WriteOut(bytes);
  }
};

struct ScreenTest : ::testing::Test {
  CountingPlatform platform;
  Console console = MakeConsole(platform);

  void SetUp() override { ClearScreen(console); }

  // Every row filled with its own letter, in attribute 1Eh, so that changes show.
  void MarkRows() {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        console.screen.cells[(r - 1) * kColumns + (c - 1)] = Cell{static_cast<std::uint8_t>('A' + r - 1), 0x1E};
      }
    }
  }
  char At(int row, int column) const {
    return static_cast<char>(console.screen.cells[(row - 1) * kColumns + (column - 1)].character);
  }
  int Attr(int row, int column) const { return AttributeAt(console.screen, row, column); }
  void ExpectCursor(int row, int column) const {
    EXPECT_EQ(console.screen.cursorRow, row);
    EXPECT_EQ(console.screen.cursorColumn, column);
  }
};

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunStop& stop) {
    return stop.error ? stop.message : "end " + std::to_string(stop.status);
  }
  return "";
}

TEST(ConsoleStart, BlankScreenNormalColoursHiddenCursor) {
  ScriptedPlatform platform;
  Console console = MakeConsole(platform);
  EXPECT_FALSE(console.streamMode);
  EXPECT_FALSE(console.screen.cursorShown);
  EXPECT_EQ(console.screen.foreground, 7);
  EXPECT_EQ(console.screen.background, 0);
  platform.stdoutConsole = false;
  EXPECT_TRUE(MakeConsole(platform).streamMode);
}

// The fit rule and the wrap: where a text of some length printed from some cell starts and
// where it leaves the cursor (column 81 is the PendingWrap state).
struct FitCase {
  int row, column;  // column 81: the cursor is in PendingWrap on that row
  int length;
  int firstRow, firstColumn;
  int endRow, endColumn;
};

TEST_F(ScreenTest, FitRuleAndWrap) {
  const FitCase cases[] = {
      {7, 24, 57, 7, 24, 7, 81},    // fills 24..80 exactly, stays on the row
      {5, 75, 10, 6, 1, 6, 11},     // longer than the room: next row first
      {5, 75, 6, 5, 75, 5, 81},     // just fits
      {5, 81, 1, 6, 1, 6, 2},       // room 0: one line end, not two
      {5, 81, 0, 5, 81, 5, 81},     // an empty text always fits
      {5, 1, 100, 5, 1, 6, 21},     // from column 1 a long text runs on
      {5, 2, 255, 6, 1, 9, 16},     // longer than the room
      {5, 1, 256, 5, 1, 8, 17},     // 256 bytes from column 1: no line end first
      {23, 40, 90, 24, 1, 24, 11},  // from row 23: the wrap scrolls once
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column << " length " << c.length);
    ClearScreen(console);
    if (c.column == 81) {
      MoveCursor(console, c.row, 1);
      PutText(console, Bytes(80, '.'));
    } else {
      MoveCursor(console, c.row, c.column);
    }
    Bytes text(static_cast<std::size_t>(c.length), 'x');
    if (!text.empty()) text[0] = 'F';
    PutText(console, text);
    ExpectCursor(c.endRow, c.endColumn);
    if (c.length > 0) {
      // The scroll in the last case moved the start up by one row.
      const int shownRow = c.firstRow - (c.row == 23 ? 1 : 0);
      EXPECT_EQ(At(shownRow, c.firstColumn), 'F');
    }
  }
}

TEST_F(ScreenTest, PendingWrapColumnAndMoves) {
  MoveCursor(console, 7, 24);
  PutText(console, Bytes(57, 'n'));
  EXPECT_EQ(CursorColumn(console), 1);
  LocateColumn(console, 24);
  ExpectCursor(7, 24);

  // A line end in PendingWrap moves to the next row once.
  MoveCursor(console, 3, 1);
  PutLine(console, Bytes(80, 'a'));
  ExpectCursor(4, 1);
  PutText(console, "b");
  EXPECT_EQ(At(4, 1), 'b');

  // MoveCursor with the row alone ends the state on the cursor's visible column.
  MoveCursor(console, 10, 71);
  PutText(console, Bytes(10, 'c'));
  MoveCursor(console, 12, std::nullopt);
  ExpectCursor(12, 80);
  MoveCursor(console, std::nullopt, 5);
  ExpectCursor(12, 5);
}

TEST_F(ScreenTest, TextWindowScrollsAndRow25Stays) {
  MarkRows();
  SetColours(console, 2, 1);
  MoveCursor(console, 24, 1);
  PutLine(console, "x");
  for (int r = 1; r <= 22; ++r) EXPECT_EQ(At(r, 5), 'A' + r) << r;
  EXPECT_EQ(At(23, 1), 'x');
  EXPECT_EQ(At(23, 2), 'X');
  EXPECT_EQ(RowText(console.screen, 24), Bytes(80, ' '));
  EXPECT_EQ(Attr(24, 1), 0x12);
  EXPECT_EQ(RowText(console.screen, 25), Bytes(80, 'Y'));
  ExpectCursor(24, 1);

  // Output going on below row 25 goes on as below row 24.
  MoveCursor(console, 25, 80);
  PutText(console, "y");
  PutText(console, "z");
  EXPECT_EQ(At(25, 80), 'y');
  EXPECT_EQ(At(24, 1), 'z');
  EXPECT_EQ(At(23, 1), ' ');  // the former row 24, scrolled up
  EXPECT_EQ(At(22, 1), 'x');
  EXPECT_EQ(RowText(console.screen, 25).substr(0, 79), Bytes(79, 'Y'));
  ExpectCursor(24, 2);
}

TEST_F(ScreenTest, TabsAndZones) {
  MarkRows();
  MoveCursor(console, 2, 3);
  PutText(console, "\tT");
  EXPECT_EQ(RowText(console.screen, 2).substr(0, 10), "BB      TB");
  MoveCursor(console, 4, 73);
  PutText(console, "\t");
  ExpectCursor(4, 81);
  EXPECT_EQ(RowText(console.screen, 4).substr(72), Bytes(8, ' '));

  struct ZoneCase {
    int column;
    int endRow, endColumn;
  };
  const ZoneCase zones[] = {{1, 6, 15}, {31, 6, 43}, {43, 6, 57}, {57, 7, 1}, {60, 7, 1}, {81, 7, 1}};
  for (const ZoneCase& z : zones) {
    SCOPED_TRACE(z.column);
    MarkRows();
    if (z.column == 81) {
      MoveCursor(console, 6, 1);
      PutText(console, Bytes(80, '-'));
    } else {
      MoveCursor(console, 6, z.column);
    }
    NextZone(console);
    ExpectCursor(z.endRow, z.endColumn);
    if (z.endRow == 6) {
      EXPECT_EQ(RowText(console.screen, 6).substr(z.column - 1, z.endColumn - z.column),
                Bytes(z.endColumn - z.column, ' '));
    }
    EXPECT_EQ(At(7, 1), 'G');  // a line end prints nothing
  }
}

TEST_F(ScreenTest, ColoursOfWrittenCellsStay) {
  MoveCursor(console, 1, 1);
  SetColours(console, 0, 7);
  PutText(console, "AB");
  SetColours(console, 7, 0);
  PutText(console, "C");
  SetColours(console, 20, 9);  // blinking red on blue (background 9 keeps its low bits)
  PutText(console, "D");
  SetColours(console, 15, 6);
  PutText(console, "E");
  EXPECT_EQ(Attr(1, 1), 0x70);
  EXPECT_EQ(Attr(1, 2), 0x70);
  EXPECT_EQ(Attr(1, 3), 0x07);
  EXPECT_EQ(Attr(1, 4), 0x94);
  EXPECT_EQ(Attr(1, 5), 0x6F);
  ClearScreen(console);
  EXPECT_EQ(Attr(25, 80), 0x6F);
  EXPECT_EQ(At(25, 80), ' ');
  ExpectCursor(1, 1);
}

TEST_F(ScreenTest, ClearWindowBlanksWithAttribute00) {
  struct Case {
    std::int16_t row1, row2, col1, col2;
    int top, bottom, left, right;  // the blanked rectangle; top 0 when nothing is
  };
  const Case cases[] = {
      {9, 9, 1, 80, 9, 9, 1, 80},   {7, 9, 1, 80, 7, 9, 1, 80},        {8, 8, 24, 80, 8, 8, 24, 80},
      {1, 25, 1, 80, 1, 25, 1, 80}, {24, 30, 70, 100, 24, 25, 70, 80},  // cut at the screen's edges
      {9, 8, 1, 80, 0, 0, 0, 0},                                        // rows the wrong way round: nothing
      {8, 8, 30, 20, 0, 0, 0, 0},                                       // columns the wrong way round: nothing
      {5, 5, 0, 80, 0, 0, 0, 0},   // column 0 borrows from the row: CL 255, nothing
      {-3, 4, 1, 80, 0, 0, 0, 0},  // a negative row wraps to a high register byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row1 << "," << c.row2 << "," << c.col1 << "," << c.col2);
    MarkRows();
    MoveCursor(console, 3, 80);
    PutText(console, "p");  // PendingWrap on row 3
    SetColours(console, 2, 0);
    ClearWindow(console, c.row1, c.row2, c.col1, c.col2);
    ExpectCursor(3, 81);
    EXPECT_EQ(console.screen.foreground, 2);
    for (int r = 1; r <= kRows; ++r) {
      for (int col = 1; col <= kColumns; ++col) {
        const bool inside = r >= c.top && r <= c.bottom && col >= c.left && col <= c.right;
        if (inside) {
          ASSERT_EQ(At(r, col), ' ') << r << "," << col;
          ASSERT_EQ(Attr(r, col), 0x00) << r << "," << col;
        } else if (!(r == 3 && col == 80)) {
          ASSERT_EQ(At(r, col), 'A' + r - 1) << r << "," << col;
          ASSERT_EQ(Attr(r, col), 0x1E) << r << "," << col;
        }
      }
    }
  }
}

TEST_F(ScreenTest, ControlBytes) {
  struct Case {
    int row, column;  // where the byte is printed
    char byte;
    int endRow, endColumn;
  };
  const Case cases[] = {
      {5, 10, 0, 5, 10},    {5, 10, 7, 5, 10},    {5, 10, 10, 6, 1},    {5, 10, 13, 6, 1},  {5, 10, 11, 1, 1},
      {5, 10, 28, 5, 11},   {5, 80, 28, 6, 1},    {24, 80, 28, 24, 80}, {5, 10, 29, 5, 9},  {5, 1, 29, 4, 80},
      {1, 1, 29, 1, 1},     {25, 1, 29, 24, 80},  {5, 10, 30, 4, 10},   {1, 10, 30, 1, 10}, {5, 10, 31, 6, 10},
      {24, 10, 31, 24, 10}, {25, 10, 31, 25, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << int(c.byte) << " at " << c.row << "," << c.column);
    MarkRows();
    MoveCursor(console, c.row, c.column);
    PutText(console, Bytes(1, c.byte));
    ExpectCursor(c.endRow, c.endColumn);
    for (int r = 1; r <= kRows; ++r) ASSERT_EQ(RowText(console.screen, r), Bytes(80, 'A' + r - 1));
  }
  EXPECT_EQ(platform.bells, 1);

  // Byte 12 blanks the text window in the current colours; row 25 stays.
  MarkRows();
  SetColours(console, 3, 0);
  MoveCursor(console, 9, 9);
  PutText(console, "\x0cQ");
  EXPECT_EQ(At(1, 1), 'Q');
  EXPECT_EQ(RowText(console.screen, 24), Bytes(80, ' '));
  EXPECT_EQ(Attr(24, 80), 0x03);
  EXPECT_EQ(RowText(console.screen, 25), Bytes(80, 'Y'));

  // Other bytes below 32, and 127 and 255, are shown as characters.
  MoveCursor(console, 2, 1);
  PutText(console, Bytes("\x01\x1b\x7f\xff", 4));
  EXPECT_EQ(RowText(console.screen, 2).substr(0, 4), Bytes("\x01\x1b\x7f\xff", 4));
}

TEST_F(ScreenTest, CursorShapeAndMoves) {
  SetCursorShape(console, true, 6, 7);
  EXPECT_TRUE(console.screen.cursorShown);
  SetCursorShape(console, true, 0);
  EXPECT_EQ(console.screen.shapeFirst, 0);
  EXPECT_EQ(console.screen.shapeLast, 0);
  SetCursorShape(console, false, std::nullopt);
  EXPECT_FALSE(console.screen.cursorShown);
  EXPECT_EQ(console.screen.shapeLast, 0);
  MoveCursor(console, 25, 80);
  MoveCursor(console, std::nullopt, std::nullopt);
  ExpectCursor(25, 80);
}

TEST_F(ScreenTest, IllegalArgumentsStopTheRun) {
  const std::vector<std::function<void()>> calls = {
      [&] { MoveCursor(console, 0, 1); },
      [&] { MoveCursor(console, 26, std::nullopt); },
      [&] { MoveCursor(console, std::nullopt, 81); },
      [&] { LocateColumn(console, 0); },
      [&] { LocateColumn(console, -32768); },
      [&] { SetCursorShape(console, true, std::nullopt, 7); },
      [&] { SetCursorShape(console, true, 32); },
      [&] { SetCursorShape(console, true, 0, -1); },
      [&] { SetColours(console, 32, 0); },
      [&] { SetColours(console, 7, 16); },
      [&] { SetColours(console, -1, 0); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(MessageOf(calls[i]), "Illegal function call") << "call " << i;
  }
}

TEST(StreamMode, BytesColumnsAndBatching) {
  CountingPlatform platform;
  platform.stdoutConsole = false;
  Console console = MakeConsole(platform);
  ClearScreen(console);
  const Screen before = console.screen;

  PutLine(console, "ab");
  EXPECT_EQ(platform.out, "ab\r\n");
  PutText(console, Bytes("a\tb\x00\x07", 5));
  EXPECT_EQ(console.streamColumn, 4);  // the tab is one byte, not a jump to a tab stop
  EXPECT_EQ(platform.bells, 1);
  PutText(console, "c\nd\re");
  EXPECT_EQ(console.streamColumn, 2);
  // No wrap at 80: a long text from column 2 gets one line end first, then runs on.
  PutText(console, Bytes(100, 'x'));
  EXPECT_EQ(console.streamColumn, 101);
  NextZone(console);
  EXPECT_EQ(console.streamColumn, 1);
  NextZone(console);
  EXPECT_EQ(console.streamColumn, 15);
  MoveCursor(console, 4, 4);  // the model's cursor: the stream column stays
  PutText(console, Bytes(60, 'y'));
  PutText(console, Bytes(10, 'z'));
  EXPECT_EQ(platform.out, "ab\r\na\tbc\r\nd\r\ne\r\n" + Bytes(100, 'x') + "\r\n" + Bytes(14, ' ') + Bytes(60, 'y') +
                              "\r\n" + Bytes(10, 'z'));
  // Printing leaves the model alone, and each print is one write (the bell splits one).
  EXPECT_EQ(RowText(console.screen, 4), RowText(before, 4));
  EXPECT_EQ(console.screen.cursorRow, 4);
  EXPECT_EQ(platform.writes, 8);

  ClearWindow(console, 1, 1, 1, 80);
  EXPECT_EQ(AttributeAt(console.screen, 1, 1), 0x00);
  EXPECT_EQ(platform.writes, 8);
}

TEST(ShowScreen, HandsTheModelToThePlatform) {
  ScriptedPlatform platform;
  Console console = MakeConsole(platform);
  PutText(console, "hi");
  ShowScreen(console);
  EXPECT_EQ(platform.shows, 1);
  EXPECT_EQ(RowText(platform.shown, 1).substr(0, 2), "hi");
  EXPECT_EQ(platform.shown.cursorColumn, 3);
}

}  // namespace
