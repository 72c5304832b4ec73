#include "driver/selectfiles.h"

#include <algorithm>
#include <cstdlib>

#include "support/driver_fixture.h"

namespace {

constexpr char kEnter = '\r';
constexpr char kEsc = 27;

class SelectFilesTest : public ScratchDirTest {
 protected:
  Session s;
  RunStop Select(const Bytes& commandText) {
    return StopOf(
        [&] { SelectFiles(s.context.console, s.context.insertMode, commandText, s.context.input, s.context.output); });
  }
  int Attribute(std::size_t key, int row, int column) const {
    return AttributeAt(s.platform.ScreenAtKey(key), row, column);
  }
  Bytes RowAtKey(std::size_t key, int row) const { return RowText(s.platform.ScreenAtKey(key), row); }
};

// The extension of the last path component is replaced, beside the input; dots in the
// directory part and at the start of the component do not count.
TEST(DefaultOutputNameTest, ReplacesTheExtensionOfTheLastComponent) {
  const std::pair<Bytes, Bytes> cases[] = {
      {"LETTER.TXT", "LETTER.HW"},
      {"README", "README.HW"},
      {"OLD.NOTE.TXT", "OLD.NOTE.HW"},
      {"NOTE.", "NOTE.HW"},
      {"", ".HW"},
      {"./LETTER.TXT", "./LETTER.HW"},
      {"../LETTER.TXT", "../LETTER.HW"},
      {"V1.2/LETTER.TXT", "V1.2/LETTER.HW"},
      {"V1.2/README", "V1.2/README.HW"},
      {"A.B/C.D/E", "A.B/C.D/E.HW"},
      {"/TMP/X.Y/OLD.NOTE.TXT", "/TMP/X.Y/OLD.NOTE.HW"},
      {".PROFILE", ".PROFILE.HW"},
      {"DIR/.HIDDEN.TXT", "DIR/.HIDDEN.HW"},
      {"..\\TEXT.DOC", "..\\TEXT.HW"},  // a backslash is no separator here
      {"DIR/", "DIR/.HW"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(DefaultOutputName(name), expected) << name;
  // The core takes any extension, as given.
  EXPECT_EQ(ReplaceExtension("v1.2/letter.txt", "hw"), "v1.2/letter.hw");
  EXPECT_EQ(ReplaceExtension("notes", "hw"), "notes.hw");
}

TEST_F(SelectFilesTest, EmptyEntriesAskAgainAndEscEndsWithNothingPrinted) {
  // Keys 0 and 1 are the blanks, 2 is Enter on blanks, 3 is Enter on an empty field and 4 is Esc.
  s.platform.TypeLater(Bytes("  ") + kEnter + kEnter + kEsc);
  const RunStop stop = Select("");
  EXPECT_FALSE(stop.error);
  EXPECT_EQ(stop.status, 0);
  // The blanks were typed, then the field was drawn empty again for the next entry.
  EXPECT_EQ(RowAtKey(2, 7), Padded("Enter input filename:"));
  EXPECT_EQ(s.Row(7), Padded("Enter input filename:"));
  EXPECT_EQ(s.Row(8), Padded(""));
  EXPECT_EQ(s.Row(9), Padded(""));
  // Both fields start in column 24, right after the 23 characters of "Enter output filename: ";
  // the shorter input prompt is followed by two blanks.
  EXPECT_EQ(s.Cursor(), std::make_pair(7, 24));
  EXPECT_TRUE(DirectoryNames().empty());
}

TEST_F(SelectFilesTest, TypedNameIsUsedInCapitalsAndTheProposalIsHighlighted) {
  WriteFile("letter.txt", "Dear\r\n");
  s.platform.TypeLater(Bytes("letter.txt") + kEnter + kEnter);
  const RunStop stop = Select("");
  ASSERT_EQ(stop.status, -1) << stop.message;
  // Key 11 is the Enter on the output field: the proposal stands highlighted in 24..32.
  EXPECT_EQ(RowAtKey(11, 8), Padded("Enter output filename: LETTER.HW"));
  for (int column = 24; column <= 32; ++column) EXPECT_EQ(Attribute(11, 8, column), 0x70);
  EXPECT_EQ(Attribute(11, 8, 33), 0x07);
  EXPECT_EQ(s.Row(7), Padded("Reading from text file LETTER.TXT"));
  EXPECT_EQ(s.Row(8), Padded("Enter output filename: LETTER.HW"));
  EXPECT_EQ(s.Cursor(), std::make_pair(9, 1));
  EXPECT_NE(s.context.input.file, nullptr);
  EXPECT_GE(s.context.output.fd, 0);
  // The output takes its name when it is closed.
  CloseWriter(s.context.output);
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"LETTER.HW", "letter.txt"}));
}

TEST_F(SelectFilesTest, CommandTextSkipsTheInputPromptAndFirstKeyReplacesTheProposal) {
  WriteFile("LETTER.TXT", "Dear\r\n");
  s.platform.TypeLater(Bytes("x.out") + kEnter);
  ASSERT_EQ(Select("LETTER.TXT").status, -1);
  // The command text needs no key, so the input line is already settled when key 0 is awaited. The
  // first typed character then removes the whole proposal and its highlight.
  EXPECT_EQ(RowAtKey(0, 7), Padded("Reading from text file LETTER.TXT"));
  EXPECT_EQ(RowAtKey(1, 8), Padded("Enter output filename: x"));
  EXPECT_EQ(Attribute(1, 8, 24), 0x07);
  EXPECT_EQ(s.Row(8), Padded("Enter output filename: X.OUT"));
  CloseWriter(s.context.output);
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"LETTER.TXT", "X.OUT"}));
}

// A name is looked up as the user wrote it first (the command line's own bytes, a typed
// name as typed), then as the screen shows it; the screen shows it upper-cased.
TEST_F(SelectFilesTest, NamesAreLookedUpAsWrittenFirst) {
  WriteFile("letter.txt", "lower\r\n");
  WriteFile("LETTER.TXT", "upper\r\n");
  struct Case {
    Bytes commandText;
    std::string commandBytes;
    Bytes keys;
    Bytes read;
  } cases[] = {
      {"LETTER.TXT", "letter.txt", "\r", "lower"}, {"LETTER.TXT", "LETTER.TXT", "\r", "upper"},
      {"LETTER.TXT", "Letter.txt", "\r", "upper"}, {"", "", "letter.txt\r\r", "lower"},
      {"", "", "LETTER.txt\r\r", "upper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandBytes + c.keys);
    Session run;
    run.platform.TypeLater(c.keys);
    const RunStop stop = StopOf([&] {
      SelectFiles(run.context.console, run.context.insertMode, c.commandText, c.commandBytes, run.context.input,
                  run.context.output);
    });
    ASSERT_EQ(stop.status, -1) << stop.message;
    EXPECT_EQ(run.Row(7), Padded("Reading from text file LETTER.TXT"));
    EXPECT_EQ(ReadLine(run.context.input), c.read);
  }
}

// A command-line name with characters the screen cannot show opens its file; the proposed
// output keeps them, and so does the file made under it.
TEST_F(SelectFilesTest, CharactersTheScreenCannotShowStayInTheNames) {
  const char* old = std::getenv("LC_ALL");
  const std::string saved = old ? old : "";
  setenv("LC_ALL", "C.UTF-8", 1);
  struct Case {
    std::string bytes;  // as given
    Bytes shown, proposed;
    std::string created;
  } cases[] = {
      {"\xe6\x97\xa5.txt", "?.TXT", "?.HW", "\xe6\x97\xa5.HW"},
      {"raw\xe9.txt", "RAW?.TXT", "RAW?.HW", "RAW\xe9.HW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    WriteFile(c.bytes, "text\r\n");
    Session run;
    run.platform.TypeLater("\r");
    const RunStop stop = StopOf([&] {
      SelectFiles(run.context.console, run.context.insertMode, c.shown, c.bytes, run.context.input, run.context.output);
    });
    ASSERT_EQ(stop.status, -1) << stop.message;
    EXPECT_EQ(run.Row(7), Padded("Reading from text file " + c.shown));
    EXPECT_EQ(run.Row(8), Padded("Enter output filename: " + c.proposed));
    CloseWriter(run.context.output);
    std::vector<std::string> names{c.bytes, c.created};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(DirectoryNames(), names);
    std::filesystem::remove(c.bytes);
    std::filesystem::remove(c.created);
  }
  if (old)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

// The proposal for an input in another directory lies beside it, and Enter creates it there.
TEST_F(SelectFilesTest, ProposalFromARelativePathLiesBesideTheInput) {
  std::filesystem::create_directory("v1.2");
  WriteFile("v1.2/letter.txt", "Dear\r\n");
  WriteFile("letter.txt", "Dear\r\n");
  const std::pair<std::string, Bytes> cases[] = {{"v1.2/letter.txt", "V1.2/LETTER.HW"},
                                                 {"./letter.txt", "./LETTER.HW"},
                                                 {"v1.2/../letter.txt", "V1.2/../LETTER.HW"}};
  for (const auto& c : cases) {
    const std::string& given = c.first;
    const Bytes& proposed = c.second;
    SCOPED_TRACE(given);
    Session run;
    run.platform.TypeLater("\r");
    const RunStop stop = StopOf([&] {
      SelectFiles(run.context.console, run.context.insertMode, UpperCase(given), given, run.context.input,
                  run.context.output);
    });
    ASSERT_EQ(stop.status, -1) << stop.message;
    EXPECT_EQ(run.Row(8), Padded("Enter output filename: " + proposed));
    CloseWriter(run.context.output);
  }
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"LETTER.HW", "letter.txt", "v1.2"}));
  std::vector<std::string> inside;
  for (const auto& entry : std::filesystem::directory_iterator("v1.2"))
    inside.push_back(entry.path().filename().string());
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside, (std::vector<std::string>{"LETTER.HW", "letter.txt"}));
}

// Names longer than the fields, given on the command line or typed: the fields scroll,
// the rows show the names' ends after "...", and the files are the whole names.
TEST_F(SelectFilesTest, LongNamesAreUsedWholeAndShownByTheirEnds) {
  const std::string folder = "a-rather-long-directory-name-for-outputs/sub";
  std::filesystem::create_directories(folder);
  const std::string given = folder + "/letter-with-a-long-name.txt";  // 72 bytes
  WriteFile(given, "Dear\r\n");
  const Bytes shown = UpperCase(given);
  const Bytes proposed = UpperCase(folder) + "/LETTER-WITH-A-LONG-NAME.HW";
  const auto end = [](const Bytes& name) { return "..." + name.substr(name.size() - 54); };
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed" : "on the command line");
    WriteFile(folder + "/LETTER-WITH-A-LONG-NAME.HW", "old\r\n");
    Session run;
    run.platform.TypeLater(typed ? given + "\r\ry" : "\ry");
    const RunStop stop = StopOf([&] {
      SelectFiles(run.context.console, run.context.insertMode, typed ? "" : shown, typed ? "" : given,
                  run.context.input, run.context.output, nullptr);
    });
    ASSERT_EQ(stop.status, -1) << stop.message;
    const std::size_t enter = typed ? given.size() + 1 : 0;  // the Enter on the proposal
    // The proposal, whole and highlighted, shown by its end with the cursor after it.
    const Screen& offered = run.platform.ScreenAtKey(enter);
    EXPECT_EQ(RowText(offered, 7), Padded("Reading from text file " + end(shown)));
    EXPECT_EQ(RowText(offered, 8), Padded("Enter output filename: " + proposed.substr(proposed.size() - 56)));
    EXPECT_EQ(AttributeAt(offered, 8, 24), 0x70);
    EXPECT_EQ(offered.cursorColumn, 80);
    EXPECT_EQ(RowText(run.platform.ScreenAtKey(enter + 1), 9), Padded("OK to overwrite " + end(proposed) + "? (y/N)"));
    EXPECT_EQ(run.Row(7), Padded("Reading from text file " + end(shown)));
    EXPECT_EQ(run.Row(8), Padded("Enter output filename: " + end(proposed)));
    EXPECT_EQ(run.Cursor().first, 9);  // after the question, which fills row 9
    EXPECT_TRUE(run.platform.later.empty());
    EXPECT_EQ(ReadLine(run.context.input), "Dear");
    CloseWriter(run.context.output);
    EXPECT_EQ(ReadFile(folder + "/LETTER-WITH-A-LONG-NAME.HW"), "");
  }
}

TEST_F(SelectFilesTest, EmptyInputFileCountsAsMissing) {
  WriteFile("EMPTY.TXT", "");
  s.platform.TypeLater(Bytes("k") + kEsc);
  EXPECT_EQ(Select("EMPTY.TXT").status, 0);
  EXPECT_EQ(RowAtKey(0, 9), Padded("Input file EMPTY.TXT doesn't exist. Press any key when ready."));
  EXPECT_EQ(s.platform.bells, 1);
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"EMPTY.TXT"}));
}

// Each of the three texts and the prompt follows the fit rule by itself; only row 9 is
// blanked afterwards, what spilled below stays. A name longer than the rest of its row
// shows its end after "...", so the message never takes more than rows 9 and 10.
TEST_F(SelectFilesTest, MissingInputMessageSpillsByTheFitRule) {
  const Bytes a = "Input file ", b = " doesn't exist", p = ". Press any key when ready.";
  for (int length : {28, 29, 55, 56, 69, 70, 200}) {
    SCOPED_TRACE(length);
    Session run;
    Bytes name;  // A..Z over and over: its start and its end differ
    for (int i = 0; i < length; ++i) name.push_back(static_cast<char>('A' + i % 26));
    std::vector<Bytes> rows;  // rows 9, 10, 11 while the prompt waits
    if (length <= 28)
      rows = {a + name + b + p, "", ""};
    else if (length <= 55)
      rows = {a + name + b, p, ""};
    else if (length <= 69)
      rows = {a + name, b + p, ""};
    else
      rows = {a + "..." + name.substr(name.size() - 66), b + p, ""};
    run.platform.TypeLater(Bytes("k") + kEsc);
    const RunStop stop = StopOf(
        [&] { SelectFiles(run.context.console, run.context.insertMode, name, run.context.input, run.context.output); });
    EXPECT_EQ(stop.status, 0);
    const Screen& waiting = run.platform.ScreenAtKey(0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(RowText(waiting, 9 + k), Padded(rows[k])) << 9 + k;
    EXPECT_EQ(run.Row(9), Padded(""));
    EXPECT_EQ(AttributeAt(run.context.console.screen, 9, 1), 0x00);
    EXPECT_EQ(run.Row(10), Padded(rows[1]));
    EXPECT_EQ(run.Row(11), Padded(rows[2]));
    // Then the prompt with an empty field.
    EXPECT_EQ(run.Row(7), Padded("Enter input filename:"));
    EXPECT_EQ(run.Cursor(), std::make_pair(7, 24));
  }
}

TEST_F(SelectFilesTest, OutputNameEqualToTheInputIsRefusedAndProposedAgain) {
  WriteFile("IN.TXT", "x\r\n");
  // Keys 0 to 5 type the name, 6 is Enter, 7 dismisses the message and 8 is the Esc.
  s.platform.TypeLater(Bytes("in.txt") + kEnter + "k" + kEsc);
  const RunStop stop = Select("in.txt");
  EXPECT_EQ(stop.status, 0);
  EXPECT_FALSE(stop.error);
  EXPECT_EQ(RowAtKey(7, 8), Padded("Enter output filename: IN.TXT"));
  EXPECT_EQ(RowAtKey(7, 9), Padded("Output and input filenames must be different. Press any key when ready."));
  EXPECT_EQ(RowAtKey(8, 9), Padded(""));
  // Six highlighted columns are the length of IN.TXT: the refused name is proposed again, not
  // IN.HW, which has five characters.
  for (int column = 24; column <= 29; ++column) EXPECT_EQ(Attribute(8, 8, column), 0x70);
  // Esc on the output field: a line end, so the cursor stands on row 9.
  EXPECT_EQ(s.Cursor(), std::make_pair(9, 1));
  EXPECT_EQ(ReadFile("IN.TXT"), "x\r\n");
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"IN.TXT"}));
}

TEST_F(SelectFilesTest, OverwriteQuestionTakesYesOnlyFromYOrLowerY) {
  struct Case {
    KeyString answer;
    bool overwrite;
  };
  const Case cases[] = {{"y", true},   {"Y", true},     {"n", false},
                        {"\r", false}, {"\x1b", false}, {Bytes("\0\x3b", 2), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(KeyCodeOf(c.answer));
    Session run;
    WriteFile("IN.TXT", "new\r\n");
    WriteFile("IN.HW", "old\r\n");
    run.platform.later.push_back({Bytes(1, kEnter), {}});
    run.platform.later.push_back({c.answer, {}});
    run.platform.TypeLater(Bytes(1, kEsc));
    const RunStop stop = StopOf([&] {
      SelectFiles(run.context.console, run.context.insertMode, "IN.TXT", run.context.input, run.context.output);
    });
    EXPECT_EQ(RowText(run.platform.ScreenAtKey(1), 9), Padded("OK to overwrite IN.HW? (y/N)"));
    EXPECT_EQ(run.platform.bells, 0);
    if (c.overwrite) {
      EXPECT_EQ(stop.status, -1);
      CloseWriter(run.context.output);
      EXPECT_EQ(ReadFile("IN.HW"), "");
      EXPECT_EQ(run.Row(9), Padded(""));
    } else {
      EXPECT_EQ(stop.status, 0);
      // Back at the output prompt, proposing the same name, row 9 blank again.
      EXPECT_EQ(RowText(run.platform.ScreenAtKey(2), 9), Padded(""));
      EXPECT_EQ(RowText(run.platform.ScreenAtKey(2), 8), Padded("Enter output filename: IN.HW"));
      EXPECT_EQ(AttributeAt(run.platform.ScreenAtKey(2), 8, 24), 0x70);
      EXPECT_EQ(ReadFile("IN.HW"), "old\r\n");
    }
  }
}

TEST_F(SelectFilesTest, KeysTypedBeforeTheOverwriteQuestionDoNotAnswerIt) {
  WriteFile("IN.TXT", "new\r\n");
  WriteFile("IN.HW", "old\r\n");
  s.platform.later.push_back({Bytes(1, kEnter), "y"});  // "y" typed ahead with the Enter
  // If the early "y" counted, the file would be replaced and the status would be -1; the "n" has
  // to decide.
  s.platform.TypeLater(Bytes("n") + kEsc);
  EXPECT_EQ(Select("IN.TXT").status, 0);
  EXPECT_EQ(ReadFile("IN.HW"), "old\r\n");
}

TEST_F(SelectFilesTest, ExistingEmptyOutputIsTakenWithoutAQuestion) {
  WriteFile("IN.TXT", "new\r\n");
  WriteFile("IN.HW", "");
  s.platform.TypeLater(Bytes(1, kEnter));
  EXPECT_EQ(Select("IN.TXT").status, -1);
  // One awaited key, the Enter on the proposal, means that no question was asked.
  EXPECT_EQ(s.platform.seen.size(), 1u);
  EXPECT_EQ(s.Row(9), Padded(""));
  EXPECT_GE(s.context.output.fd, 0);
}

TEST_F(SelectFilesTest, EscAtTheOutputPromptCreatesNothing) {
  WriteFile("IN.TXT", "new\r\n");
  s.platform.TypeLater(Bytes("abc") + kEsc);
  const RunStop stop = Select("IN.TXT");
  EXPECT_EQ(stop.status, 0);
  EXPECT_FALSE(stop.error);
  EXPECT_EQ(s.Cursor(), std::make_pair(9, 1));
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"IN.TXT"}));
}

}  // namespace
