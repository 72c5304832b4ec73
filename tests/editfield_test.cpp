#include "console/editfield.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "common/runstop.h"
#include "console/keys.h"
#include "support/scripted_platform.h"

namespace {

// Records the screen as it stood each time the field took a key.
struct RecordingPlatform : ScriptedPlatform {
  const Console* console = nullptr;
  std::vector<Screen> atKey;
  bool NextKey(bool wait, KeyString& key) override {
    // The copy is made before the key is handed over, so it shows the work of the earlier keys.
    // Polls that do not wait and reads of an empty queue add nothing, which keeps the index in
    // step with the queued keys as long as waiting reads take them.
    if (wait && !keys.empty()) atKey.push_back(console->screen);
    return ScriptedPlatform::NextKey(wait, key);
  }
};

// Built from a list of two chars, because a text literal that starts with a zero byte would come
// out empty.
KeyString Ext(int scanCode) { return KeyString{'\0', static_cast<char>(scanCode)}; }

struct FieldTest : ::testing::Test {
  RecordingPlatform platform;
  Console console = MakeConsole(platform);
  bool insertMode = false;
  Bytes text;
  std::int16_t key = 0;

  void SetUp() override {
    // NextKey reads the screen through this pointer, so it has to be set before the first Run.
    platform.console = &console;
    ClearScreen(console);
  }

  // Queues the keys: a two-byte string starting with byte 0 is an extended key, any other
  // string is typed byte by byte.
  void Keys(std::initializer_list<KeyString> keys) {
    for (const KeyString& k : keys) {
      if (k.size() == 2 && k[0] == '\0') {
        platform.keys.push_back(k);
      } else {
        platform.Type(k);
      }
    }
  }

  void Run(std::int16_t highlight, const Bytes& given, std::int16_t row = 7, std::int16_t column = 24,
           std::int16_t rightEdge = 80, std::int16_t exitKey = 0, std::size_t capacity = 0) {
    platform.atKey.clear();
    text = given;
    EditField(console, insertMode, highlight, text, row, column, rightEdge, key, exitKey, capacity);
  }
  // A field on row 7 from column 24 to 80 that holds up to `capacity` cells.
  void RunLong(std::int16_t highlight, const Bytes& given, std::size_t capacity = 4095) {
    Run(highlight, given, 7, 24, 80, 0, capacity);
  }

  // A field that took fewer keys than expected makes at() throw, which fails the test rather than
  // reading past the end.
  const Screen& AtKey(std::size_t n) const { return platform.atKey.at(n); }
  // Columns count from 1 and both ends are included: 24 to 27 becomes substr(23, 4).
  Bytes Cells(const Screen& screen, int row, int from, int to) const {
    return RowText(screen, row).substr(from - 1, to - from + 1);
  }
};

// Typing and editing keys, each case ending with the key that ended the field.
TEST_F(FieldTest, EditingKeys) {
  const struct Case {
    const char* name;
    bool insert;
    Bytes given;
    std::vector<KeyString> keys;
    Bytes result;
    int key;
  } cases[] = {
      {"typing", false, "", {"abc\r"}, "abc", 13},
      {"overwrite", false, "hello", {"J\r"}, "Jello", 13},
      {"insert", true, "hello", {Ext(scan::kRight), Ext(scan::kRight), "X\r"}, "heXllo", 13},
      {"backspace overwrite blanks", false, "abcd", {Ext(scan::kEnd), Ext(scan::kLeft), "\b\r"}, "ab d", 13},
      {"backspace insert pulls", true, "abcd", {Ext(scan::kEnd), Ext(scan::kLeft), "\b\r"}, "abd", 13},
      {"del overwrite pulls", false, "abcd", {Ext(scan::kRight), Ext(scan::kDel), "\r"}, "acd", 13},
      {"del insert pulls", true, "abcd", {Ext(scan::kDel), Ext(scan::kDel), "\r"}, "cd", 13},
      {"home", false, "abcd", {Ext(scan::kEnd), Ext(scan::kHome), "Z\r"}, "Zbcd", 13},
      {"esc", false, "abc", {"x\x1b"}, "xbc", 27},
      {"leading blanks kept", false, "", {"  ab   \r"}, "  ab", 13},
      {"inner blanks kept", false, "a b", {Ext(scan::kEnd), "  \r"}, "a b", 13},
      {"ignored keys", false, "abc", {"\t\x01\xff", Ext(scan::kUp), Ext(scan::kPgDn), Ext(scan::kF1), "\r"}, "abc", 13},
      {"all blank", false, "abc", {"   \r"}, "", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearScreen(console);
    insertMode = c.insert;
    for (const KeyString& k : c.keys) Keys({k});
    Run(0, c.given);
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(insertMode, c.insert);
    // The screen shows the buffer in normal colours.
    const Bytes row = RowText(console.screen, 7);
    EXPECT_EQ(row.substr(23, c.result.size()), c.result);
    EXPECT_EQ(row.substr(23 + c.result.size()), Bytes(57 - c.result.size(), ' '));
    for (int col = 24; col <= 80; ++col) ASSERT_EQ(AttributeAt(console.screen, 7, col), 0x07);
    EXPECT_EQ(RowText(console.screen, 8), Bytes(80, ' '));
  }
}

TEST_F(FieldTest, StartDrawsTheFieldWithTheUnderlineCursor) {
  // Insert mode is on from the start, yet the cursor shape must still be 6 to 7, as it would be
  // for overwrite.
  insertMode = true;
  Keys({"\r"});
  Run(0, "abc");
  const Screen& start = AtKey(0);
  EXPECT_EQ(Cells(start, 7, 24, 27), "abc ");
  EXPECT_EQ(start.cursorRow, 7);
  EXPECT_EQ(start.cursorColumn, 24);
  EXPECT_TRUE(start.cursorShown);
  EXPECT_EQ(start.shapeFirst, 6);
  EXPECT_EQ(start.shapeLast, 7);
}

TEST_F(FieldTest, InsertIntoAFullBufferLosesTheLastByte) {
  for (int col = 1; col <= 80; ++col) {
    // Marks the whole row so that a write outside the field would show. Cells are stored row by
    // row from 0, while rows and columns count from 1.
    console.screen.cells[(3 - 1) * kColumns + (col - 1)] = Cell{'#', 0x1E};
  }
  insertMode = true;
  Keys({"X\r"});
  Run(0, "abcde", 3, 10, 14);
  EXPECT_EQ(text, "Xabcd");
  // The field covers columns 10 to 14, so 9 marks to its left and 66 to its right must survive the
  // shift.
  EXPECT_EQ(RowText(console.screen, 3), Bytes(9, '#') + "Xabcd" + Bytes(66, '#'));
  EXPECT_EQ(AtKey(1).cursorColumn, 11);
}

// Word moves over a b _ _ c d: cursor columns when each key is taken (field from 24).
TEST_F(FieldTest, WordMoves) {
  Keys({Ext(scan::kEnd), Ext(scan::kLeft), Ext(scan::kCtrlLeft), Ext(scan::kCtrlLeft), Ext(scan::kCtrlLeft),
        Ext(scan::kCtrlRight), Ext(scan::kCtrlRight), "\r"});
  Run(0, "ab  cd");
  const int cells[] = {1, 7, 6, 5, 1, 1, 5, 7};
  for (std::size_t i = 0; i < std::size(cells); ++i) {
    EXPECT_EQ(AtKey(i).cursorColumn, 23 + cells[i]) << "key " << i;
  }
  EXPECT_EQ(text, "ab  cd");
}

TEST_F(FieldTest, EndOnFullAndEmptyBuffers) {
  Keys({Ext(scan::kEnd), "\r"});
  Run(0, Bytes(57, 'f'));
  // With all 57 cells used there is no cell after the text, so End stops on the last one.
  EXPECT_EQ(AtKey(1).cursorColumn, 80);
  Keys({Ext(scan::kRight), Ext(scan::kEnd), "\r"});
  Run(0, "");
  // Right may walk over blank cells beyond the text; End then comes back to cell 1, the end of an
  // empty text.
  EXPECT_EQ(AtKey(1).cursorColumn, 25);
  EXPECT_EQ(AtKey(2).cursorColumn, 24);
}

// Keys that take the cursor out of the field end it, with their own KeyCode.
TEST_F(FieldTest, LeavingTheField) {
  const Bytes full = Bytes(56, 'n') + "e";
  const struct Case {
    const char* name;
    bool insert;
    Bytes given;
    std::vector<KeyString> keys;
    Bytes result;
    int key;
    int cursorColumn;  // 81: PendingWrap on the field's row
  } cases[] = {
      {"backspace in cell 1", false, "abc", {"\b"}, "abc", 8, 23},
      {"backspace in cell 1, insert", true, "abc", {"\b"}, "abc", 8, 23},
      {"left in cell 1", false, "abc", {Ext(scan::kLeft)}, "abc", -75, 24},
      {"right in the last cell", false, full, {Ext(scan::kEnd), Ext(scan::kRight)}, full, -77, 80},
      {"typed into the last cell", false, full, {Ext(scan::kEnd), "Z"}, full.substr(0, 56) + "Z", 'Z', 81},
      {"typed into the last cell, insert", true, full, {Ext(scan::kEnd), "Z"}, full.substr(0, 56) + "Z", 'Z', 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearScreen(console);
    insertMode = c.insert;
    for (const KeyString& k : c.keys) Keys({k});
    Run(0, c.given);
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(console.screen.cursorRow, 7);
    EXPECT_EQ(console.screen.cursorColumn, c.cursorColumn);
    EXPECT_TRUE(platform.keys.empty());
  }
}

TEST_F(FieldTest, TypedIntoTheLastCellOfAShortField) {
  insertMode = true;
  Keys({Ext(scan::kEnd), "Z"});
  // Three cells, 24 to 26: End puts the cursor on the empty third one, and Z both fills it and
  // ends the field.
  Run(0, "ab", 7, 24, 26);
  EXPECT_EQ(text, "abZ");
  EXPECT_EQ(key, 'Z');
  EXPECT_EQ(Cells(console.screen, 7, 24, 27), "abZ ");
}

TEST_F(FieldTest, ExitKeyEndsTheField) {
  Keys({"a", Ext(scan::kUp)});
  // With exitKey at 0 the Up key is ignored, as the editing cases show; here -72 makes it end the
  // field.
  Run(0, "", 7, 24, 80, -72);
  EXPECT_EQ(text, "a");
  EXPECT_EQ(key, -72);
}

// The highlighted default NAME.HW on row 8.
TEST_F(FieldTest, HighlightedDefaultShownUntilTheFirstKey) {
  Keys({"\r"});
  Run(-1, "NAME.HW", 8);
  const Screen& start = AtKey(0);
  EXPECT_EQ(Cells(start, 8, 24, 31), "NAME.HW ");
  for (int col = 24; col <= 30; ++col) EXPECT_EQ(AttributeAt(start, 8, col), 0x70) << col;
  EXPECT_EQ(AttributeAt(start, 8, 31), 0x07);
  EXPECT_EQ(start.cursorRow, 8);
  EXPECT_EQ(start.cursorColumn, 31);
  // The highlight lives in the cells alone: the console's current colours are already back to
  // normal while the field waits.
  EXPECT_EQ(start.foreground, 7);
  EXPECT_EQ(start.background, 0);
  EXPECT_EQ(text, "NAME.HW");
  EXPECT_EQ(key, 13);
  // Enter keeps the default but must still take the highlight off.
  for (int col = 24; col <= 30; ++col) EXPECT_EQ(AttributeAt(console.screen, 8, col), 0x07);
}

TEST_F(FieldTest, PrintableFirstKeyReplacesTheDefault) {
  Keys({"X\r"});
  Run(-1, "NAME.HW", 8);
  const Screen& after = AtKey(1);
  EXPECT_EQ(Cells(after, 8, 24, 80), "X" + Bytes(56, ' '));
  for (int col = 24; col <= 79; ++col) EXPECT_EQ(AttributeAt(after, 8, col), 0x07) << col;
  // Column 80 is checked apart from the loop, because at this point its attribute is 0x00 and not
  // 0x07.
  EXPECT_EQ(AttributeAt(after, 8, 80), 0x00);
  EXPECT_EQ(after.cursorColumn, 25);
  EXPECT_EQ(text, "X");
}

TEST_F(FieldTest, OtherFirstKeyKeepsTheDefaultInNormalColours) {
  Keys({Ext(scan::kLeft), "\r"});
  Run(-1, "NAME.HW", 8);
  const Screen& after = AtKey(1);
  EXPECT_EQ(Cells(after, 8, 24, 31), "NAME.HW ");
  for (int col = 24; col <= 30; ++col) EXPECT_EQ(AttributeAt(after, 8, col), 0x07) << col;
  // The key also does its normal work: Left moves from column 31, just after the default, to 30.
  EXPECT_EQ(after.cursorColumn, 30);
  EXPECT_EQ(text, "NAME.HW");
  EXPECT_EQ(key, 13);
}

// A default that fills the field, is longer than it or ends in blanks: the field stays on
// its row and Del edits the cell under the cursor.
TEST_F(FieldTest, DefaultsThatDoNotEndInsideTheField) {
  const Bytes full = Bytes(56, 'q') + "r";
  const Bytes longer = Bytes(57, 'q') + Bytes(13, 's');
  const struct Case {
    const char* name;
    Bytes given;
    std::vector<KeyString> keys;
    Bytes shown;  // row 8 from column 24 once the keys are handled
    Bytes result;
    int cursorColumn;  // when the last key is taken
  } cases[] = {
      {"full, Del", full, {Ext(scan::kDel), "\r"}, full.substr(0, 56) + " ", full.substr(0, 56), 80},
      {"full, Enter", full, {"\r"}, full, full, 80},
      {"longer, Enter", longer, {"\r"}, longer.substr(0, 57), longer.substr(0, 57), 80},
      {"longer, Left", longer, {Ext(scan::kLeft), "\r"}, longer.substr(0, 57), longer.substr(0, 57), 79},
      {"longer, Del", longer, {Ext(scan::kDel), "\r"}, longer.substr(0, 56) + " ", longer.substr(0, 56), 80},
      {"trailing blanks, Del", "AB  ", {Ext(scan::kDel), "\r"}, "AB" + Bytes(55, ' '), "AB", 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearScreen(console);
    for (const KeyString& k : c.keys) Keys({k});
    Run(-1, c.given, 8);
    const Screen& start = AtKey(0);
    EXPECT_EQ(Cells(start, 8, 24, 80),
              c.given.substr(0, 57) + Bytes(57 - std::min<std::size_t>(57, c.given.size()), ' '));
    EXPECT_EQ(AttributeAt(start, 8, 24), 0x70);
    EXPECT_EQ(RowText(start, 9), Bytes(80, ' '));
    EXPECT_EQ(Cells(console.screen, 8, 24, 80), c.shown);
    for (int col = 24; col <= 80; ++col) ASSERT_EQ(AttributeAt(console.screen, 8, col), 0x07);
    EXPECT_EQ(RowText(console.screen, 9), Bytes(80, ' '));
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(platform.atKey.back().cursorRow, 8);
    EXPECT_EQ(platform.atKey.back().cursorColumn, c.cursorColumn);
  }
}

TEST_F(FieldTest, InsertModeCarriesOverWhileEachFieldStartsWithTheUnderline) {
  Keys({Ext(scan::kIns), "\r"});
  Run(0, "", 7);
  EXPECT_TRUE(insertMode);
  // Ins changes the shape to 0 to 7 at once, seen when the next key is taken.
  EXPECT_EQ(AtKey(1).shapeFirst, 0);
  EXPECT_EQ(AtKey(1).shapeLast, 7);

  Keys({"X", Ext(scan::kIns), "Y\r"});
  Run(0, "abc", 8);
  EXPECT_EQ(AtKey(0).shapeFirst, 6);
  EXPECT_EQ(AtKey(0).shapeLast, 7);
  EXPECT_FALSE(insertMode);
  EXPECT_EQ(text, "XYbc");  // X inserted, Y over the a

  Keys({Ext(scan::kHome), "Z\r"});
  Run(0, "abc", 9);
  EXPECT_EQ(text, "Zbc");  // overwrite, as the last Ins left it
}

TEST_F(FieldTest, InsertModeShiftsTheRestRight) {
  insertMode = true;
  Keys({Ext(scan::kHome), Ext(scan::kRight), "XY\r"});
  // Home is key 0, Right 1, X 2, Y 3 and Enter 4, so AtKey(3) is the screen after X, with the
  // cursor on cell 3, column 26.
  Run(-1, "abc", 8);
  // The first key was not printable: the default stays and the letters go in after "a".
  EXPECT_EQ(text, "aXYbc");
  EXPECT_EQ(Cells(console.screen, 8, 24, 30), "aXYbc  ");
  EXPECT_EQ(AtKey(3).cursorColumn, 26);
}

TEST_F(FieldTest, FieldWithoutCellsIsRefused) {
  Keys({"\r"});
  std::string message;
  try {
    // The right edge lies one column before the left one, so the field would have no cell. If
    // nothing is thrown, message stays empty and the check below fails.
    Run(0, "abc", 7, 30, 29);
  } catch (const RunStop& stop) {
    message = stop.message;
  }
  EXPECT_EQ(message, "Illegal function call");
}

// ---- A field with room for more than it shows -----------------------------------------

// On texts that fit, with keys that keep the cursor inside the field, a field with room
// for a long text looks and acts as the plain one at every key.
TEST_F(FieldTest, RoomForALongTextChangesNothingForTextsThatFit) {
  const struct Case {
    const char* name;
    bool insert;
    std::int16_t highlight;
    Bytes given;
    std::vector<KeyString> keys;
  } cases[] = {
      {"typing and Backspace", false, 0, "", {"abc", "\b", "d", Ext(scan::kLeft), "\b", "\r"}},
      {"insert and Del", true, 0, "hello", {Ext(scan::kRight), "XY", Ext(scan::kDel), Ext(scan::kIns), "Z\r"}},
      {"word moves",
       false,
       0,
       "ab  cd",
       {Ext(scan::kEnd), Ext(scan::kCtrlLeft), Ext(scan::kCtrlLeft), Ext(scan::kCtrlRight), Ext(scan::kCtrlRight),
        "\r"}},
      {"default replaced", false, -1, "NAME.HW", {"X\r"}},
      {"default kept", false, -1, "NAME.HW", {Ext(scan::kLeft), "\b", "\r"}},
      {"default, Del", false, -1, "NAME.HW", {Ext(scan::kDel), "\r"}},
      {"default of 56", true, -1, Bytes(56, 'n'), {Ext(scan::kHome), "i\r"}},
      {"Esc", false, 0, "abc", {"x\x1b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Screen> screens[2];
    Bytes results[2];
    std::int16_t keys[2];
    for (int room = 0; room < 2; ++room) {
      ClearScreen(console);
      insertMode = c.insert;
      for (const KeyString& k : c.keys) Keys({k});
      Run(c.highlight, c.given, 7, 24, 80, 0, room == 0 ? 0 : 4095);
      screens[room] = platform.atKey;
      screens[room].push_back(console.screen);
      results[room] = text;
      keys[room] = key;
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(keys[1], keys[0]);
    ASSERT_EQ(screens[1].size(), screens[0].size());
    for (std::size_t i = 0; i < screens[0].size(); ++i) {
      SCOPED_TRACE(i);
      for (int r = 1; r <= kRows; ++r) EXPECT_EQ(RowText(screens[1][i], r), RowText(screens[0][i], r));
      for (int col = 1; col <= kColumns; ++col)
        EXPECT_EQ(AttributeAt(screens[1][i], 7, col), AttributeAt(screens[0][i], 7, col));
      EXPECT_EQ(screens[1][i].cursorColumn, screens[0][i].cursorColumn);
    }
  }
}

// A name typed past the field's last column: the field scrolls, shows the end with the
// cursor after it, and every key goes into the one name.
TEST_F(FieldTest, TypingPastTheLastColumnScrolls) {
  const Bytes name = "/home/user/a-rather-long-directory-name-for-outputs/sub/letter.txt";  // 67
  Keys({name, "\r"});
  RunLong(0, "");
  EXPECT_EQ(text, name);
  EXPECT_EQ(key, 13);
  EXPECT_TRUE(platform.keys.empty());
  const Screen& atEnter = platform.atKey.back();
  EXPECT_EQ(Cells(atEnter, 7, 24, 80), name.substr(name.size() - 56) + " ");
  EXPECT_EQ(atEnter.cursorColumn, 80);
  EXPECT_EQ(atEnter.cursorRow, 7);
  // The 57th key scrolls the field by one cell.
  EXPECT_EQ(Cells(AtKey(57), 7, 24, 80), name.substr(1, 56) + " ");
  EXPECT_EQ(RowText(console.screen, 8), Bytes(80, ' '));
}

// Moving and editing across a long text: each edit changes the one text, and the window
// follows the cursor. The text has 78 cells, no blank; End puts the cursor on cell 79.
TEST_F(FieldTest, EditingALongTextMovesTheWindow) {
  Bytes given;
  for (char c = 'a'; c <= 'z'; ++c) given += Bytes(3, c);
  Bytes holed = given;
  holed[21] = ' ';
  const std::vector<KeyString> leftToTheWindowsStart(56, Ext(scan::kLeft));
  const struct Case {
    const char* name;
    bool insert;
    std::vector<KeyString> keys;
    Bytes result;
    Bytes shown;  // columns 24..80 when the last key (Enter) is taken
    int cursorColumn;
  } cases[] = {
      {"End shows the end", false, {Ext(scan::kEnd)}, given, given.substr(22) + " ", 80},
      {"Home shows the start again", false, {Ext(scan::kEnd), Ext(scan::kHome)}, given, given.substr(0, 57), 24},
      {"Del in the scrolled window",
       false,
       {Ext(scan::kEnd), Ext(scan::kLeft), Ext(scan::kDel)},
       given.substr(0, 77),
       given.substr(22, 55) + "  ",
       79},
      {"Backspace at the window's left edge scrolls it", false, {Ext(scan::kEnd)}, holed, holed.substr(21, 57), 24},
      {"insert at the start", true, {"#"}, "#" + given, "#" + given.substr(0, 56), 25},
      {"Ctrl+Right to the end", false, {Ext(scan::kCtrlRight)}, given, given.substr(22) + " ", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearScreen(console);
    insertMode = c.insert;
    for (const KeyString& k : c.keys) Keys({k});
    if (c.result == holed) {
      for (const KeyString& k : leftToTheWindowsStart) Keys({k});
      Keys({"\b"});
    }
    Keys({"\r"});
    RunLong(0, given);
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(key, 13);
    const Screen& atEnter = platform.atKey.back();
    EXPECT_EQ(Cells(atEnter, 7, 24, 80), c.shown);
    EXPECT_EQ(atEnter.cursorColumn, c.cursorColumn);
    EXPECT_EQ(RowText(atEnter, 7).substr(0, 23), Bytes(23, ' '));
    EXPECT_EQ(RowText(atEnter, 8), Bytes(80, ' '));
  }
}

// A highlighted default longer than the field is shown by its end, highlighted, and
// returned whole; Home shows its start; a printable first key replaces all of it.
TEST_F(FieldTest, LongDefaultIsShownByItsEndAndNeverCut) {
  const Bytes given = "A-RATHER-LONG-DIRECTORY-NAME-FOR-OUTPUTS/SUB/LETTER-WITH-A-LONG-NAME.HW";  // 71
  Keys({Ext(scan::kHome), "\r"});
  RunLong(-1, given);
  EXPECT_EQ(text, given);
  const Screen& start = AtKey(0);
  EXPECT_EQ(Cells(start, 7, 24, 80), given.substr(15) + " ");
  for (int col = 24; col <= 79; ++col) EXPECT_EQ(AttributeAt(start, 7, col), 0x70) << col;
  EXPECT_EQ(AttributeAt(start, 7, 80), 0x07);
  EXPECT_EQ(start.cursorColumn, 80);
  EXPECT_EQ(Cells(AtKey(1), 7, 24, 80), given.substr(0, 57));
  for (int col = 24; col <= 80; ++col) EXPECT_EQ(AttributeAt(AtKey(1), 7, col), 0x07) << col;
  EXPECT_EQ(AtKey(1).cursorColumn, 24);

  Keys({"\r"});
  RunLong(-1, given);
  EXPECT_EQ(text, given);

  Keys({"x\r"});
  RunLong(-1, given);
  EXPECT_EQ(text, "x");
  EXPECT_EQ(Cells(AtKey(1), 7, 24, 80), "x" + Bytes(56, ' '));
  EXPECT_EQ(AtKey(1).cursorColumn, 25);

  // A default longer than the room given is not cut either.
  Keys({"\r"});
  RunLong(-1, given, 60);
  EXPECT_EQ(text, given);
}

// At the last cell of a long field the cursor stays, with the bell; on the left the field
// still ends as the plain one does.
TEST_F(FieldTest, TheEndsOfALongField) {
  const Bytes given(59, 'x');
  Keys({Ext(scan::kEnd), Ext(scan::kRight), "Z", "Y", "\r"});
  RunLong(0, given, 60);
  EXPECT_EQ(text, given + "Y");
  EXPECT_EQ(key, 13);
  EXPECT_EQ(platform.bells, 3);
  EXPECT_EQ(platform.atKey.back().cursorColumn, 80);
  EXPECT_EQ(Cells(platform.atKey.back(), 7, 24, 80), Bytes(56, 'x') + "Y");
  for (const KeyString& leave : {Ext(scan::kLeft), KeyString("\b")}) {
    Keys({Ext(scan::kEnd), Ext(scan::kHome), leave});
    RunLong(0, given, 60);
    EXPECT_EQ(text, given);
    EXPECT_EQ(key, KeyCodeOf(leave));
    EXPECT_TRUE(platform.keys.empty());
  }
}

}  // namespace
