#include "driver/mainflow.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <regex>

#include "common/signals.h"
#include "console/pressanykey.h"
#include "driver/selectfiles.h"
#include "io/files.h"
#include "support/driver_fixture.h"

namespace {

constexpr char kEnter = '\r';
constexpr char kEsc = 27;

// The worked example: a ligature, a preference and an equivalence.
const Bytes kRules =
    "; rules of the test\r\n"
    "[LIGATURES]\r\n"
    "ff -200\r\n"
    "[EQUIVALENCES]\r\n"
    "e 130 136\r\n"
    "a 131 132 133 160\r\n"
    "[PREFERENCES]\r\n"
    "2th 116 -104\r\n";

// The one Session here serves tests with a single run. Tests that loop over cases make a Session
// for each pass, since screen, captured output and open streams would otherwise carry over.
class MainFlowTest : public ScratchDirTest {
 protected:
  Session s;
  RunStop Run(const Bytes& commandText) {
    return StopOf([&] { MainFlow(s.context, commandText); });
  }
};

TEST_F(MainFlowTest, MissingOrEmptyControlFileEndsOnRowFourWithoutAPrompt) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty);
    if (empty) WriteFile("scrivlet.ini", "");
    Session run;
    const RunStop stop = StopOf([&] { MainFlow(run.context, "LETTER.TXT"); });
    EXPECT_FALSE(stop.error);
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(run.Row(1), Padded(Bytes(35, ' ') + "Scrivlet"));
    EXPECT_EQ(run.Row(2), Padded(Bytes(16, ' ') + kNoticeLine));
    EXPECT_EQ(run.Row(3), Padded(""));
    EXPECT_EQ(run.Row(4), Padded(" Control file 'scrivlet.ini' not found"));
    EXPECT_EQ(run.Row(5), Padded(""));
    EXPECT_EQ(run.Cursor(), std::make_pair(5, 1));
    EXPECT_EQ(run.platform.bells, 0);
    EXPECT_TRUE(run.platform.seen.empty());
    EXPECT_EQ(DirectoryNames(), empty ? std::vector<std::string>{"scrivlet.ini"} : std::vector<std::string>{});
  }
}

TEST_F(MainFlowTest, PreferenceErrorIsReportedOnRowFour) {
  // Two letters with only one code, hence the unequal lengths. The blanks around the rule don't
  // appear in the message.
  WriteFile("scrivlet.ini", "[PREFERENCES]\r\n   2ab 97   \r\n");
  s.platform.TypeLater("k");
  const RunStop stop = Run("");
  EXPECT_FALSE(stop.error);
  EXPECT_EQ(stop.status, 1);
  // Columns 1..26, two blanks to the next zone, 29..43, the prompt from 44.
  EXPECT_EQ(RowText(s.platform.ScreenAtKey(0), 4),
            Padded("Error in preference 2ab 97  unequal lengths. Press any key when ready."));
  EXPECT_EQ(s.platform.bells, 1);
  EXPECT_TRUE(s.platform.later.empty());
  EXPECT_EQ(s.Row(5), Padded(""));
}

// A tab in the faulty line: on the screen it runs to the next tab stop (columns 23 and 24),
// on redirected standard output it is one byte, so the zone after the line is one column
// further away there (4 blanks instead of 3).
TEST_F(MainFlowTest, PreferenceErrorWithATabCountsItAsTheOutputHasIt) {
  WriteFile("scrivlet.ini", "[PREFERENCES]\r\n2a\t 97 98 99 100 1\r\n");
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream);
    Session run;
    run.platform.stdoutConsole = !stream;
    run.context = MakeRunContext(run.platform);
    run.platform.console = &run.context.console;
    run.platform.TypeLater("k");
    const RunStop stop = StopOf([&] { MainFlow(run.context, ""); });
    EXPECT_EQ(stop.status, 1);
    if (stream) {
      const Bytes line =
          "Error in preference 2a\t 97 98 99 100 1    unequal lengths\r\n"
          ". Press any key when ready.";
      EXPECT_NE(run.platform.out.find("\r\n\r\n" + line), std::string::npos) << run.platform.out;
    } else {
      EXPECT_EQ(RowText(run.platform.ScreenAtKey(0), 4),
                Padded("Error in preference 2a   97 98 99 100 1   unequal lengths"));
    }
  }
}

TEST_F(MainFlowTest, IntroLinesThenTheInputPrompt) {
  WriteFile("scrivlet.ini", kRules);
  // Esc at the filename prompt is a normal end: status 0, and no file is created.
  s.platform.TypeLater(Bytes(1, kEsc));
  const RunStop stop = Run("");
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(s.Row(4), Padded("This program will selectively substitute letters in a text file,"));
  EXPECT_EQ(s.Row(5), Padded("as controlled by the file 'scrivlet.ini'"));
  EXPECT_EQ(s.Row(6), Padded(""));
  EXPECT_EQ(s.Row(7), Padded("Enter input filename:"));
  // The prompt fills columns 1 to 21 and typing starts at column 24, the same column where the
  // output name starts on the row below.
  EXPECT_EQ(s.Cursor(), std::make_pair(7, 24));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"scrivlet.ini"});
}

// The expected output computed through the loader and the engine, seeded as a run at
// 10:00:00.50 is.
Bytes ExpectedOutput(const std::vector<Bytes>& lines) {
  // Takes the rules from the control file, which must be written before this is called. The
  // handler fails the test on a rule error.
  const RuleSet rules = LoadRules([](const Bytes&) { FAIL(); });
  RandomSource random;
  // One random source runs through all the lines, so the choices in a line depend on how many
  // draws the lines before it took. The order of the lines therefore matters.
  SeedRandom(random, SeedFromClock(10, 0, 0, 50));
  Bytes output;
  for (const Bytes& line : lines) output += TransformLine(line, rules, random) + "\r\n";
  return output;
}

TEST_F(MainFlowTest, WholeRunWritesEveryLineTransformed) {
  WriteFile("scrivlet.ini", kRules);
  const std::vector<Bytes> lines = {"Dear Anna,", "", "the staff baked a great cake   ",
                                    Bytes("tab\there, a\0nd an ESC \x1b", 23), "eeeeeeeeee aaaaaaaaaa"};
  Bytes input;
  for (const Bytes& line : lines) input += line + "\r\n";
  WriteFile("letter.txt", input);
  s.platform.TypeLater(Bytes(1, kEnter));
  const RunStop stop = Run("LETTER.TXT");
  EXPECT_FALSE(stop.error) << stop.message;
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(FinishRun(s.context, stop), 0);
  EXPECT_TRUE(s.platform.restored);
  EXPECT_EQ(ReadFile("LETTER.HW"), ExpectedOutput(lines));
  EXPECT_NE(ReadFile("LETTER.HW"), input);  // the draws did change something
  EXPECT_EQ(s.Row(7), Padded("Reading from text file LETTER.TXT"));
  EXPECT_EQ(s.Row(8), Padded("Enter output filename: LETTER.HW"));
  EXPECT_EQ(s.Cursor(), std::make_pair(9, 1));
  EXPECT_EQ(s.platform.out, "");
}

// By hand: 'off the ' with the seed 36,000.5; the one draw (for the e) gives r = 0.
TEST_F(MainFlowTest, WorkedExampleByHand) {
  WriteFile("scrivlet.ini", kRules);
  WriteFile("IN.TXT", "off the \r\n");
  s.platform.TypeLater(Bytes(1, kEnter));
  EXPECT_EQ(FinishRun(s.context, Run("IN.TXT")), 0);
  // The ligature turns ff into the single code 200, which is \xC8. The preference gives 116 and
  // 104, again t and h, the draw of 0 keeps the e, and the trailing blank is dropped.
  EXPECT_EQ(ReadFile("IN.HW"), "o\xC8 the\r\n");
}

TEST_F(MainFlowTest, TheEndTestFollowsEachWrittenLine) {
  // An LF file's lines end at LF, and so do its output lines; read by the rules of CR and
  // CR LF (dos) it is one line.
  const struct {
    Bytes input, output;
    LineEnds ends;
  } cases[] = {
      {"abc\r\ndef", "abc\r\ndef\r\n", LineEnds::automatic},
      {"\r\n", "\r\n", LineEnds::automatic},
      {"abc\r\n\x1a", "abc\r\n", LineEnds::automatic},
      {"abc\x1a"
       "def\r\n",
       "abc\r\n", LineEnds::automatic},
      {"a\nb\n", "a\nb\n", LineEnds::automatic},
      {"a\nb\n", "a\nb\n\r\n", LineEnds::dos},
  };
  for (const auto& [input, output, ends] : cases) {
    SCOPED_TRACE(input);
    WriteFile("scrivlet.ini", "[LIGATURES]\r\n");
    WriteFile("IN.TXT", input);
    std::filesystem::remove("IN.HW");
    Session run;
    run.context.lineEnds = ends;
    run.platform.TypeLater(Bytes(1, kEnter));
    const RunStop stop = StopOf([&] { MainFlow(run.context, "IN.TXT"); });
    EXPECT_EQ(FinishRun(run.context, stop), 0) << stop.message;
    EXPECT_EQ(ReadFile("IN.HW"), output);
  }
}

const std::regex kReport(
    "\r\nInput past end of file in module SCRIVLET at address "
    "[0-9A-F]{4}:[0-9A-F]{4}\r\n");

TEST_F(MainFlowTest, ErrorStopReportsAndWaitsForAKeyOnTheConsole) {
  WriteFile("scrivlet.ini", kRules);
  // A lone Ctrl-Z leaves no line to read. The end is tested only after a line is written, so the
  // first read already runs past it and causes the error stop.
  WriteFile("IN.TXT", "\x1a");
  s.platform.TypeLater(Bytes(1, kEnter));
  const RunStop stop = Run("IN.TXT");
  ASSERT_TRUE(stop.error);
  EXPECT_EQ(stop.message, "Input past end of file");
  s.platform.Type("ab");  // typed ahead of the prompt: discarded
  EXPECT_EQ(FinishRun(s.context, stop), 1);
  const std::string out = s.platform.out;
  const std::string tail = "\r\nHit any key to return to system\r\n";
  ASSERT_GT(out.size(), tail.size());
  EXPECT_TRUE(std::regex_match(out.substr(0, out.size() - tail.size()), kReport)) << out;
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_TRUE(s.platform.keys.empty());
  EXPECT_TRUE(s.platform.restored);
  // The output file was opened before the first read failed, so it exists but is empty.
  EXPECT_TRUE(std::filesystem::exists("IN.HW"));
  EXPECT_EQ(ReadFile("IN.HW"), "");
}

TEST_F(MainFlowTest, ErrorStopWithRedirectedInputOrOutputDoesNotWait) {
  for (bool stdinRedirected : {true, false}) {
    SCOPED_TRACE(stdinRedirected);
    WriteFile("scrivlet.ini", kRules);
    WriteFile("IN.TXT", "\x1a");
    std::filesystem::remove("IN.HW");
    Session run;
    run.platform.stdinConsole = !stdinRedirected;
    run.platform.stdoutConsole = stdinRedirected;
    run.context = MakeRunContext(run.platform);
    run.platform.console = &run.context.console;
    if (stdinRedirected)
      run.platform.Type(Bytes(1, kEnter));
    else
      run.platform.TypeLater(Bytes(1, kEnter));
    const RunStop stop = StopOf([&] { MainFlow(run.context, "IN.TXT"); });
    ASSERT_TRUE(stop.error);
    EXPECT_EQ(FinishRun(run.context, stop), 1);
    // On redirected output the dialogue went to standard output before the report.
    std::smatch report;
    EXPECT_TRUE(std::regex_search(run.platform.out, report, kReport));
    EXPECT_EQ(report.suffix(), "");
    EXPECT_EQ(run.platform.out.find("Hit any key"), std::string::npos);
  }
}

TEST_F(MainFlowTest, WriteFailureAtTheCloseTurnsTheEndIntoAnErrorStop) {
  WriteFile("scrivlet.ini", kRules);
  WriteFile("IN.TXT", "line\r\n");
  s.platform.TypeLater(Bytes("/dev/full") + kEnter);
  const RunStop stop = Run("IN.TXT");
  ASSERT_FALSE(stop.error) << stop.message;
  EXPECT_EQ(FinishRun(s.context, stop), 1);
  EXPECT_NE(s.platform.out.find("\r\nDisk full in module SCRIVLET at address "), std::string::npos) << s.platform.out;
  EXPECT_EQ(ReadFile("IN.TXT"), "line\r\n");
}

TEST_F(MainFlowTest, StopSignalStillFlushesWhatWasWritten) {
  WriteFile("IN.TXT", "line\r\n");
  s.platform.TypeLater(Bytes(1, kEnter));
  ASSERT_EQ(StopOf([&] {
              SelectFiles(s.context.console, s.context.insertMode, "IN.TXT", s.context.input, s.context.output);
            }).status,
            -1);
  WriteLine(s.context.output, "written");
  RunStop stop;
  stop.signal = SIGTERM;
  stop.status = 128 + SIGTERM;
  EXPECT_EQ(FinishRun(s.context, stop), 128 + SIGTERM);
  EXPECT_TRUE(s.platform.restored);
  EXPECT_EQ(ReadFile("IN.HW"), "written\r\n");
  EXPECT_EQ(s.platform.out, "");
}

// What becomes of an old output at each kind of end: a run that ends well, by a stop the
// rules make or by a stop signal leaves what was written; a failure of the machine, and an
// input that changed while it was read, leave the old output as it was and no new file.
// The line on standard error names what the failure concerns, its control bytes escaped.
TEST_F(MainFlowTest, AnOldOutputIsReplacedOnlyByARunTheMachineDidNotFail) {
  RunStop signalled;
  signalled.signal = SIGTERM;
  signalled.status = 128 + SIGTERM;
  // Sets the modification time of IN.TXT a second on: an edit that keeps its size.
  const auto touch = [] {
    struct stat info {};
    ASSERT_EQ(stat("IN.TXT", &info), 0);
    const timespec times[2] = {info.st_atim, {info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, "IN.TXT", times, 0), 0);
  };
  const auto truncate = [] { std::filesystem::resize_file("IN.TXT", 3); };
  struct Case {
    const char* what;
    RunStop stop;
    std::function<void()> change;  // done to the input during the run
    Bytes output;
    Bytes err;
  };
  const Case cases[] = {
      {"normal end", RunStop{}, {}, "written\r\n", ""},
      {"stop the rules make",
       ErrorStop("Illegal function call"),
       {},
       "written\r\n",
       "scrivlet: IN.TXT: Illegal function call\n"},
      {"stop signal", signalled, {}, "written\r\n", "scrivlet: stopped by SIGTERM\n"},
      {"no memory", ErrorStop("Out of memory"), {}, "old\r\n", "scrivlet: IN.TXT: Out of memory\n"},
      {"full scratch folder",
       ErrorStop("Disk full", "/tmp", "No space left on device"),
       {},
       "old\r\n",
       "scrivlet: /tmp: No space left on device\n"},
      {"read error",
       ErrorStop("Path/File access error", {}, "Input/output error"),
       {},
       "old\r\n",
       "scrivlet: IN.TXT: Input/output error\n"},
      {"a name with control bytes",
       ErrorStop("Path not found", "\x1b]2;X\a\x1b[2J\\.HW"),
       {},
       "old\r\n",
       "scrivlet: \\033]2;X\\a\\033[2J\\\\.HW: Path not found\n"},
      {"input cut short", RunStop{}, truncate, "old\r\n",
       "scrivlet: IN.TXT: changed while it was read: shorter than when the run began\n"},
      {"input modified, then the rules' stop", ErrorStop("Illegal function call"), touch, "old\r\n",
       "scrivlet: IN.TXT: changed while it was read: modified during the run\n"},
      {"input modified, then a stop signal", signalled, touch, "written\r\n", "scrivlet: stopped by SIGTERM\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("IN.TXT", "line\r\n");
    WriteFile("IN.HW", "old\r\n");
    Session run;
    run.platform.stdinConsole = false;
    run.context = MakeRunContext(run.platform);
    run.platform.console = &run.context.console;
    run.platform.Type("\ry");
    ASSERT_EQ(StopOf([&] {
                SelectFiles(run.context.console, run.context.insertMode, "IN.TXT", run.context.input,
                            run.context.output, &run.context.names);
              }).status,
              -1);
    run.context.concerns = run.context.names.input;
    NoteInputState(run.context.input);
    WriteLine(run.context.output, "written");
    if (c.change) c.change();
    const bool changed = c.change && c.stop.signal == 0;
    EXPECT_EQ(FinishRun(run.context, c.stop), c.stop.signal != 0 ? c.stop.status : c.stop.error || changed ? 1 : 0);
    EXPECT_EQ(ReadFile("IN.HW"), c.output);
    EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"IN.HW", "IN.TXT"}));
    EXPECT_EQ(run.platform.err, c.err);
    if (changed) {
      EXPECT_NE(run.platform.out.find("\r\nInput file changed in module SCRIVLET at address "), std::string::npos)
          << run.platform.out;
    }
  }
}

// A new output that a failure leaves behind (its directory took no rename, nor let it be
// removed) is named on standard error also at the console, where no other end writes there.
TEST_F(MainFlowTest, ANewOutputLeftBehindIsNamedAlsoAtTheConsole) {
  RunStop stop = ErrorStop("Path/File access error", "OUT.HW", "Permission denied");
  stop.note = "the complete new output is left as .OUT.HW.scrivlet-Ab12Cd";
  s.platform.TypeLater("k");  // for the report's key prompt
  EXPECT_EQ(FinishRun(s.context, stop), 1);
  EXPECT_NE(s.platform.out.find("Hit any key to return to system"), std::string::npos);
  EXPECT_EQ(s.platform.err,
            "scrivlet: OUT.HW: Permission denied; the complete new output is left as .OUT.HW.scrivlet-Ab12Cd\n");
}

// On a terminal the line loop shows its progress on row 25 once it has gone on for half a
// second, and blanks it before the run ends; the screen model never holds it. Redirected
// standard output has no such row.
TEST_F(MainFlowTest, ProgressRowOnATerminalOnlyAndBlankedAtTheEnd) {
  WriteFile("scrivlet.ini", kRules);
  Bytes input;
  // 40,000 lines of 28 letters and blanks plus CR LF make 1,200,000 bytes, shown in the row as
  // 1,200 KB at 1,000 bytes each.
  for (int i = 0; i < 40000; ++i) input += "the staff baked a great cake\r\n";
  WriteFile("IN.TXT", input);
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    std::filesystem::remove("IN.HW");
    Session run;
    run.platform.stdoutConsole = terminal;
    run.platform.steadyStep = 600;  // each look at the clock finds it 0.6 s on
    run.context = MakeRunContext(run.platform);
    run.platform.console = &run.context.console;
    if (terminal) {
      run.platform.TypeLater(Bytes(1, kEnter));
    } else {
      run.platform.Type(Bytes(1, kEnter));
    }
    const RunStop stop = StopOf([&] { MainFlow(run.context, "IN.TXT"); });
    EXPECT_EQ(FinishRun(run.context, stop), 0) << stop.message;
    if (terminal) {
      // At least one progress text and the blank that ends it.
      ASSERT_GE(run.platform.statusRows.size(), 2u);
      EXPECT_EQ(run.platform.statusRows.front().rfind("IN.TXT  ", 0), 0u) << run.platform.statusRows.front();
      EXPECT_NE(run.platform.statusRows.front().find(" of 1,200 KB"), Bytes::npos) << run.platform.statusRows.front();
      EXPECT_EQ(run.platform.statusRows.back(), "");
    } else {
      EXPECT_TRUE(run.platform.statusRows.empty());
    }
    EXPECT_EQ(RowText(run.platform.shown, 25), Padded(""));
    EXPECT_FALSE(ReadFile("IN.HW").empty());
  }
}

// The row is blanked also when the line loop ends in failure.
TEST_F(MainFlowTest, ProgressRowIsBlankedWhenTheLoopFails) {
  WriteFile("scrivlet.ini", kRules);
  Bytes input;
  // Enough output to overflow the buffer, so the write to /dev/full fails inside the line loop and
  // not only at the close.
  for (int i = 0; i < 20000; ++i) input += "the staff baked a great cake\r\n";
  WriteFile("IN.TXT", input);
  s.platform.steadyStep = 600;
  s.platform.TypeLater(Bytes("/dev/full") + kEnter);
  const RunStop stop = Run("IN.TXT");
  ASSERT_TRUE(stop.error);
  EXPECT_EQ(stop.message, "Disk full");
  ASSERT_FALSE(s.platform.statusRows.empty());
  // Checked without calling FinishRun, so MainFlow itself must have blanked the row on its way
  // out.
  EXPECT_EQ(s.platform.statusRows.back(), "");
}

// The line on standard error: only when standard input or output is redirected, and only
// for an end that is not a success.
TEST_F(MainFlowTest, StandardErrorLineOnlyForARedirectedRunThatFails) {
  struct Case {
    bool stdinConsole, stdoutConsole;
    Bytes input;
    Bytes err;
  };
  // Redirecting either side is enough for a failing run to get the line, while a failure on a full
  // console or a success with both redirected leaves standard error empty. The line ends in a bare
  // LF, unlike the CR LF of the report.
  const Case cases[] = {
      {true, true, "\x1a", ""},
      {false, true, "\x1a", "scrivlet: IN.TXT: Input past end of file\n"},
      {true, false, "\x1a", "scrivlet: IN.TXT: Input past end of file\n"},
      {false, false, "line\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stdinConsole << c.stdoutConsole << c.input);
    WriteFile("scrivlet.ini", kRules);
    WriteFile("IN.TXT", c.input);
    std::filesystem::remove("IN.HW");
    Session run;
    run.platform.stdinConsole = c.stdinConsole;
    run.platform.stdoutConsole = c.stdoutConsole;
    run.context = MakeRunContext(run.platform);
    run.platform.console = &run.context.console;
    if (c.stdinConsole) {
      // Enter answers the output prompt; the k is for the key wait that follows the error report
      // when input and output are both on the console.
      run.platform.TypeLater(Bytes(1, kEnter) + "k");
    } else {
      run.platform.Type(Bytes(1, kEnter));
    }
    const RunStop stop = StopOf([&] { MainFlow(run.context, "IN.TXT"); });
    FinishRun(run.context, stop);
    EXPECT_EQ(run.platform.err, c.err);
  }
}

TEST(CentreTextTest, StartsAtFortyMinusHalfTheLength) {
  // Half the length is rounded down: 1 gives 40 - 0 = 40, 77 gives 40 - 38 = 2, and 78 and 79 both
  // give 40 - 39 = 1.
  const std::pair<std::size_t, int> cases[] = {{8, 36}, {38, 21}, {1, 40}, {77, 2}, {78, 1}, {79, 1}};
  for (const auto& [length, column] : cases) {
    SCOPED_TRACE(length);
    ScriptedPlatform platform;
    Console console = MakeConsole(platform);
    ClearScreen(console);
    CentreText(console, Bytes(length, 'x'));
    EXPECT_EQ(RowText(console.screen, 1), Padded(Bytes(column - 1, ' ') + Bytes(length, 'x')));
    EXPECT_EQ(console.screen.cursorRow, 2);
    EXPECT_EQ(console.screen.cursorColumn, 1);
  }
}

TEST(PressAnyKeyTest, BellsPromptsAndTakesAKeyTypedAhead) {
  PacedPlatform platform;
  Console console = MakeConsole(platform);
  ClearScreen(console);
  PutText(console, "Message");
  // The waiting q satisfies the prompt and the z stays unread. The prompt at the end of an error
  // stop differs: it throws away keys typed ahead.
  platform.Type("q");
  platform.TypeLater("z");
  PressAnyKey(console);
  EXPECT_EQ(platform.bells, 1);
  EXPECT_EQ(RowText(console.screen, 1), Padded("Message. Press any key when ready."));
  EXPECT_TRUE(platform.keys.empty());
  EXPECT_EQ(platform.later.size(), 1u);
}

TEST(CommandTextTest, JoinsTrimsAndUpperCases) {
  struct Case {
    std::vector<std::string> arguments;
    bool utf8;
    Bytes expected;
  };
  const Case cases[] = {
      {{}, true, ""},
      {{"   "}, true, ""},
      {{"letter.txt"}, true, "LETTER.TXT"},
      {{"my", "old", "file.txt"}, true, "MY OLD FILE.TXT"},
      {{"  \tx y  "}, true, "\tX Y  "},
      {{"abc\rdef", "ghi"}, true, "ABC"},
      {{"caf\xC3\xA9.txt"}, true, "CAF\x82.TXT"},
      {{"caf\xC3\xA9.txt"}, false, "CAF\xC3\xA9.TXT"},
      {{"a\xE2\x82\xAC"
        "b"},
       true,
       "A?B"},
      {{"\xFF"
        "a"},
       true,
       "?A"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandText(c.arguments, c.utf8), c.expected) << c.expected;
}

// The same name as the command line's own bytes: joined, cut and trimmed alike, otherwise
// as given.
TEST(CommandTextTest, BytesAsGiven) {
  // Here too only leading blanks are trimmed, so "File.txt " keeps its last one. The byte \xE9,
  // which is not valid UTF-8 in that place, must come through intact and not as a question mark.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"   "}, ""},
      {{"letter.txt"}, "letter.txt"},
      {{"  my", "old", "File.txt "}, "my old File.txt "},
      {{"abc\rdef", "ghi"}, "abc"},
      {{"caf\xC3\xA9.txt"}, "caf\xC3\xA9.txt"},
      {{"raw\xE9.txt"}, "raw\xE9.txt"},
  };
  for (const auto& [arguments, expected] : cases) EXPECT_EQ(CommandBytes(arguments), expected) << expected;
}

}  // namespace
