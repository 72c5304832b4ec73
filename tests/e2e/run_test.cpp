// The built program as a user meets it: in a terminal (tmux at 80x25) and in scripted runs
// with standard input and output redirected.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "support/files.h"
#include "support/process.h"
#include "support/program.h"
#include "support/tmux.h"

namespace {

const std::string kRules =
    "; the rules of the tests\r\n"
    "[LIGATURES]\r\n"
    "ff -200\r\n"
    "[EQUIVALENCES]\r\n"
    "e 130 136\r\n"
    "[PREFERENCES]\r\n"
    "2th 116 -104\r\n";
const std::string kLetter = "off the tree\r\n\r\neee eee   \r\n";
// Worked out by hand. With the clock at 10:00:00.00 the seed is 36,000.0, so the state
// starts at d4e100h; the nine draws for the e's (n = 3) give r = 0 0 0 | 1 0 1 0 0 0. The
// ligature gives 200, the preference fixes the h (-104), the trailing blanks go.
const std::string kLetterOut =
    "o\xC8 the tree\r\n\r\n\x82"
    "e\x82 eee\r\n";

std::string Blanks(int n) { return std::string(n, ' '); }

class RunTest : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    WriteFile(dir / "scrivlet.ini", kRules);
    WriteFile(dir / "letter.txt", kLetter);
  }
};

#define REQUIRE_TMUX() \
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed"

// ---- In a terminal -------------------------------------------------------------------

TEST_F(RunTest, BannerAndMissingControlFile) {
  REQUIRE_TMUX();
  TempDir empty;
  TmuxPane t(ProgramCommand({}, false), {.dir = empty.path});
  EXPECT_EQ(t.ExitStatus(), 1);
  EXPECT_EQ(t.Row(1), Blanks(35) + "Scrivlet");
  EXPECT_EQ(t.Row(2).find("Version 1.0"), 16u) << t.Row(2);
  EXPECT_EQ(t.Row(3), "");
  EXPECT_EQ(t.Row(4), " Control file 'scrivlet.ini' not found");
  EXPECT_TRUE(Snapshot(empty.path).empty());
}

TEST_F(RunTest, PreferenceErrorWaitsForAKey) {
  REQUIRE_TMUX();
  WriteFile(dir / "scrivlet.ini", "[PREFERENCES]\r\n2ab 97\r\n");
  TmuxPane t(ProgramCommand({}, false), {.dir = dir.path});
  ASSERT_TRUE(t.WaitForRow(4, "when ready.")) << t.Row(4);
  ASSERT_TRUE(t.Settle());
  EXPECT_EQ(t.Row(4), "Error in preference 2ab 97  unequal lengths. Press any key when ready.");
  EXPECT_EQ(t.Cursor(), std::make_pair(4, 71));
  EXPECT_FALSE(t.Ended());
  t.Type("x");
  EXPECT_EQ(t.ExitStatus(), 1);
}

TEST_F(RunTest, InputPromptMissingFileAndEsc) {
  REQUIRE_TMUX();
  const auto before = Snapshot(dir.path);
  TmuxPane t(ProgramCommand({}, false), {.dir = dir.path});
  ASSERT_TRUE(t.WaitForRow(7, "Enter input filename:"));
  ASSERT_TRUE(t.Settle());
  EXPECT_EQ(t.Row(4), "This program will selectively substitute letters in a text file,");
  EXPECT_EQ(t.Row(5), "as controlled by the file 'scrivlet.ini'");
  EXPECT_EQ(t.Cursor(), std::make_pair(7, 24));
  // A 40-byte name: the prompt of the message goes on to row 10, which stays afterwards.
  const std::string name(40, 'n');
  t.Type(name);
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForRow(10, "Press any key"));
  ASSERT_TRUE(t.Settle());
  EXPECT_EQ(t.Row(9), "Input file " + std::string(40, 'N') + " doesn't exist");
  EXPECT_EQ(t.Row(10), ". Press any key when ready.");
  t.Keys({"Escape"});  // any key acknowledges it
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(9).empty(); }));
  ASSERT_TRUE(t.Settle());
  EXPECT_EQ(t.Row(10), ". Press any key when ready.");
  EXPECT_EQ(t.Row(7), "Enter input filename:");
  EXPECT_EQ(t.Cursor(), std::make_pair(7, 24));
  t.Keys({"Escape"});
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_EQ(t.Row(8), "");
  EXPECT_EQ(Snapshot(dir.path), before);
}

TEST_F(RunTest, HighlightedProposalAndItsFirstKeyThenAWholeRun) {
  REQUIRE_TMUX();
  TmuxPane t(ProgramCommand({"letter.txt"}), {.dir = dir.path});
  ASSERT_TRUE(t.WaitForRow(8, "LETTER.HW"));
  ASSERT_TRUE(t.Settle());
  EXPECT_EQ(t.Row(7), "Reading from text file LETTER.TXT");
  EXPECT_EQ(t.Row(8), "Enter output filename: LETTER.HW");
  EXPECT_EQ(t.Reverse(8), std::string(23, '.') + std::string(9, 'R') + std::string(48, '.'));
  EXPECT_EQ(t.Cursor(), std::make_pair(8, 33));
  t.Type("x");
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(8) == "Enter output filename: x"; })) << t.Row(8);
  ASSERT_TRUE(t.Settle());
  EXPECT_EQ(t.Reverse(8), std::string(80, '.'));
  EXPECT_EQ(t.Cursor(), std::make_pair(8, 25));
  t.Keys({"Enter"});
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_EQ(t.Row(8), "Enter output filename: X");
  EXPECT_EQ(ReadFile(dir / "X"), kLetterOut);
  EXPECT_EQ(ReadFile(dir / "letter.txt"), kLetter);
}

// Names longer than the fields: given on the command line, typed and pasted. The fields
// scroll over them, the rows show their ends, no key spills into the next prompt, and the
// files are the whole names.
TEST_F(RunTest, LongNamesGivenTypedAndPasted) {
  REQUIRE_TMUX();
  const std::string folder = "a-rather-long-directory-name-for-outputs/sub";
  std::filesystem::create_directories(dir / folder);
  const std::string input = folder + "/letter-with-a-long-name.txt";  // 72 bytes
  WriteFile(dir / input, kLetter);
  const std::string upperFolder = "A-RATHER-LONG-DIRECTORY-NAME-FOR-OUTPUTS/SUB";
  const std::string readingRow = "Reading from text file ..." + upperFolder.substr(18) + "/LETTER-WITH-A-LONG-NAME.TXT";
  {
    SCOPED_TRACE("on the command line");
    TmuxPane t(ProgramCommand({input}), {.dir = dir.path});
    const std::string proposed = upperFolder + "/LETTER-WITH-A-LONG-NAME.HW";
    ASSERT_TRUE(t.WaitForRow(8, "Enter output filename: " + proposed.substr(proposed.size() - 56))) << t.Row(8);
    ASSERT_TRUE(t.Settle());
    EXPECT_EQ(t.Row(7), readingRow);
    EXPECT_EQ(t.Reverse(8), std::string(23, '.') + std::string(56, 'R') + ".");
    EXPECT_EQ(t.Cursor(), std::make_pair(8, 80));
    t.Keys({"Home"});
    ASSERT_TRUE(t.WaitForRow(8, "Enter output filename: " + proposed.substr(0, 57)));
    t.Keys({"Enter"});
    EXPECT_EQ(t.ExitStatus(), 0);
    EXPECT_EQ(t.Row(8), "Enter output filename: ..." + proposed.substr(proposed.size() - 54));
    EXPECT_EQ(ReadFile(dir / (folder + "/LETTER-WITH-A-LONG-NAME.HW")), kLetterOut);
  }
  {
    SCOPED_TRACE("typed, then pasted");
    TmuxPane t(ProgramCommand({}), {.dir = dir.path});
    ASSERT_TRUE(t.WaitForRow(7, "Enter input filename:"));
    t.Type(input);
    ASSERT_TRUE(t.WaitForRow(7, "Enter input filename:  " + input.substr(16))) << t.Row(7);
    EXPECT_EQ(t.Cursor(), std::make_pair(7, 80));
    t.Keys({"Enter"});
    ASSERT_TRUE(t.WaitForRow(8, "Enter output filename:"));
    EXPECT_EQ(t.Row(7), readingRow);
    const std::string output = folder + "/and-the-output-under-a-name-of-its-own.out";  // 87 bytes
    t.Run("set-buffer -b long " + ShellQuote(output + "\r") + " \\; paste-buffer -d -b long -t 0");
    EXPECT_EQ(t.ExitStatus(), 0);
    const std::string shown = upperFolder + "/AND-THE-OUTPUT-UNDER-A-NAME-OF-ITS-OWN.OUT";
    EXPECT_EQ(t.Row(8), "Enter output filename: ..." + shown.substr(shown.size() - 54));
    EXPECT_EQ(ReadFile(dir / (folder + "/AND-THE-OUTPUT-UNDER-A-NAME-OF-ITS-OWN.OUT")), kLetterOut);
  }
}

TEST_F(RunTest, SameNameIsRefusedAndEscAtTheOutputPrompt) {
  REQUIRE_TMUX();
  const auto before = Snapshot(dir.path);
  TmuxPane t(ProgramCommand({"letter.txt"}, false), {.dir = dir.path});
  ASSERT_TRUE(t.WaitForRow(8, "LETTER.HW"));
  t.Type("letter.txt");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForRow(9, "when ready."));
  ASSERT_TRUE(t.Settle());
  EXPECT_EQ(t.Row(9), "Output and input filenames must be different. Press any key when ready.");
  EXPECT_EQ(t.Row(8), "Enter output filename: LETTER.TXT");
  t.Type("k");
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(9).empty(); }));
  ASSERT_TRUE(t.Settle());
  EXPECT_EQ(t.Reverse(8), std::string(23, '.') + std::string(10, 'R') + std::string(47, '.'));
  t.Keys({"Escape"});
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_EQ(t.Cursor().first, 9);
  EXPECT_EQ(Snapshot(dir.path), before);
}

TEST_F(RunTest, OverwriteQuestion) {
  REQUIRE_TMUX();
  WriteFile(dir / "LETTER.HW", "old\r\n");
  TmuxPane t(ProgramCommand({"letter.txt"}), {.dir = dir.path});
  ASSERT_TRUE(t.WaitForRow(8, "LETTER.HW"));
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForRow(9, "OK to overwrite"));
  EXPECT_EQ(t.Row(9), "OK to overwrite LETTER.HW? (y/N)");
  t.Type("n");
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(9).empty(); }));
  ASSERT_TRUE(t.Settle());
  EXPECT_EQ(t.Reverse(8).substr(23, 10), "RRRRRRRRR.");
  EXPECT_EQ(ReadFile(dir / "LETTER.HW"), "old\r\n");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitForRow(9, "OK to overwrite"));
  t.Type("y");
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_EQ(ReadFile(dir / "LETTER.HW"), kLetterOut);
}

TEST_F(RunTest, ErrorReportWaitsForAKeyInTheTerminal) {
  REQUIRE_TMUX();
  WriteFile(dir / "in.txt", "\x1a");
  TmuxPane t(ProgramCommand({"in.txt"}, false), {.dir = dir.path});
  ASSERT_TRUE(t.WaitForRow(8, "IN.HW"));
  // The k comes right behind the Enter, so it is typed ahead of the report: discarded.
  t.Keys({"Enter", "k"});
  ASSERT_TRUE(t.WaitForRow(12, "Hit any key to return to system"));
  EXPECT_TRUE(std::regex_match(t.Row(10), std::regex("Input past end of file in module SCRIVLET at address "
                                                     "[0-9A-F]{4}:[0-9A-F]{4}")))
      << t.Row(10);
  EXPECT_EQ(t.Row(9), "");
  EXPECT_EQ(t.Row(11), "");
  // The report waits for a key after its pause, the typed-ahead one taken away.
  ASSERT_TRUE(t.Settle()) << "the typed-ahead key ended the run";
  t.Type("k");
  EXPECT_EQ(t.ExitStatus(), 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "IN.HW"));
  EXPECT_EQ(ReadFile(dir / "IN.HW"), "");
}

TEST_F(RunTest, StopSignalEndsTheRunAsTheSignalWould) {
  REQUIRE_TMUX();
  TmuxPane t(ProgramCommand({}, false), {.dir = dir.path});
  ASSERT_TRUE(t.WaitForRow(7, "Enter input filename:"));
  ASSERT_EQ(kill(t.Pid(), SIGTERM), 0);
  EXPECT_EQ(t.ExitStatus(), 128 + SIGTERM);
}

// ---- Scripted: standard input and output redirected -----------------------------------

const std::string kAddress = " in module SCRIVLET at address [0-9A-F]{4}:[0-9A-F]{4}\r\n";

TEST_F(RunTest, ScriptedRunsWriteTheKnownOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string keys, output;
  };
  const Case cases[] = {{{"letter.txt"}, "\r", "LETTER.HW"},
                        {{}, "letter.txt\rout.txt\r", "OUT.TXT"},
                        {{"Letter.TXT"}, "\x08\x08W\r", "LETTER.W"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    TempDir run;
    WriteFile(run / "scrivlet.ini", kRules);
    WriteFile(run / "letter.txt", kLetter);
    const auto result = RunScripted(c.keys, c.args, run.path);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(ReadFile(run / c.output), kLetterOut);
    EXPECT_NE(result.out.find("Reading from text file LETTER.TXT\r\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(" in module "), std::string::npos);
  }
}

// A ligature of 34 bytes on the line after one of 30, the two read and coded together:
// the second line becomes the ligature's one byte.
TEST_F(RunTest, ScriptedRunWithALongLigature) {
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\n" + std::string(34, 'a') + " 200\r\n");
  WriteFile(dir / "letter.txt", std::string(30, 'x') + "\r\n" + std::string(34, 'a') + "\r\n");
  const auto result = RunScripted("\r", {"letter.txt"}, dir.path);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(ReadFile(dir / "LETTER.HW"), std::string(30, 'x') + "\r\n\xC8\r\n");
}

// A letter from a Linux editor, its lines ended by LF alone: read line by line, as its
// first line end tells, its output lines end with LF and are otherwise those of the same
// letter with CR LF; so through a pipe. With --line-ends=dos the letter is one line.
TEST_F(RunTest, ScriptedRunsOfAnLfFile) {
  const auto lineFeeds = [](std::string text) {
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
  };
  WriteFile(dir / "letter.txt", lineFeeds(kLetter));
  auto result = RunScripted("\r", {"letter.txt"}, dir.path);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(ReadFile(dir / "LETTER.HW"), lineFeeds(kLetterOut));
  result = RunScripted(lineFeeds(kLetter), {"-c"}, dir.path);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, lineFeeds(kLetterOut));
  result = RunScripted("\ry", {"--line-ends=dos", "letter.txt"}, dir.path);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(ReadFile(dir / "LETTER.HW"),
            "o\xC8 the tree\n\n\x82"
            "e\x82 eee   \n\r\n");
}

// Keys from echo, printf and here-documents, whose lines end in LF (or CR LF): each line
// end is one Enter.
TEST_F(RunTest, EchoAndHereDocumentsAnswerThePrompts) {
  struct Case {
    const char* what;
    std::string command;  // run by sh in the directory, the program as "$P"
    int status;
    std::string output;  // LETTER.HW afterwards
    std::string err;
  };
  const std::string heredoc = "\"$P\" <<EOF\nletter.txt\n\ny\nEOF\n";
  const Case cases[] = {
      {"echo", "echo letter.txt | \"$P\"", 1, "old\r\n",
       "scrivlet: standard input ended at the prompt \"Enter output filename:\"\n"},
      {"echo n", "{ echo letter.txt; echo; echo n; } | \"$P\"", 1, "old\r\n",
       "scrivlet: standard input ended at the question \"OK to overwrite LETTER.HW? (y/N)\"\n"},
      {"here-document", heredoc, 0, kLetterOut, ""},
      {"CR LF", "printf 'letter.txt\\r\\n\\r\\ny\\r\\n' | \"$P\"", 0, kLetterOut, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "LETTER.HW", "old\r\n");
    const std::string script = "cd " + ShellQuote(dir.path) + " && P=" + ShellQuote(kBinary) +
                               " SOURCE_DATE_EPOCH=" + kFixedEpoch + " && export SOURCE_DATE_EPOCH && { " + c.command +
                               "\n} >out 2>err; echo $?";
    EXPECT_EQ(Capture(script), std::to_string(c.status) + "\n");
    const std::string out = ReadFile(dir / "out");
    EXPECT_NE(out.find("Reading from text file LETTER.TXT\r\n"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(dir / "LETTER.HW"), c.output);
    EXPECT_EQ(ReadFile(dir / "err"), c.err);
  }
}

// SOURCE_DATE_EPOCH fixes the time of day the random choices start from: the same value
// gives the same bytes, another value other bytes, and a value that is no number of
// seconds is ignored with a word on standard error.
TEST_F(RunTest, SourceDateEpochMakesRunsReproducible) {
  std::string letter;
  for (int i = 0; i < 200; ++i) letter += "eee eee eee eee\r\n";
  WriteFile(dir / "letter.txt", letter);
  auto outputWith = [&](const std::string& epoch) {
    const std::string command = "printf '\\ry' | SOURCE_DATE_EPOCH=" + ShellQuote(epoch) + " " + ShellQuote(kBinary) +
                                " letter.txt >/dev/null 2>" + ShellQuote(dir / "err") + "; echo $?";
    const std::string status = Capture("cd " + ShellQuote(dir.path) + " && " + command);
    return std::make_pair(status + ReadFile(dir / "err"), ReadFile(dir / "LETTER.HW"));
  };
  const auto first = outputWith("1797933600");
  const auto again = outputWith("1797933600");
  const auto other = outputWith("1797933601");
  EXPECT_EQ(first.first, "0\n");
  EXPECT_EQ(first.second.size(), letter.size());
  EXPECT_EQ(again.second, first.second);
  EXPECT_NE(other.second, first.second);
  // The same time of day on another day gives the same choices.
  EXPECT_EQ(outputWith(std::to_string(1797933600 + 86400)).second, first.second);
  const auto ignored = outputWith("10:00");
  EXPECT_EQ(ignored.first,
            "0\nscrivlet: SOURCE_DATE_EPOCH is not a number of seconds since 1970 (\"10:00\"): the clock is used\n");
}

// A name given in UTF-8 is a code page 437 text inside the program: found without regard
// to the case of its ASCII letters, and the new file named as the dialogue shows it.
TEST_F(RunTest, ScriptedRunWithANonAsciiName) {
  WriteFile(dir / "caf\xC3\xA9.txt", kLetter);
  const auto result = RunScripted("\r", {"caf\xC3\xA9.txt"}, dir.path);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("Reading from text file CAF\x82.TXT"), std::string::npos) << result.out;
  EXPECT_EQ(ReadFile(dir / "CAF\xC3\xA9.HW"), kLetterOut);
}

TEST_F(RunTest, ScriptedOverwriteTakesTheNextByteAsTheAnswer) {
  WriteFile(dir / "LETTER.HW", "old\r\n");
  EXPECT_EQ(RunScripted("\rn\x1b", {"letter.txt"}, dir.path).status, 0);
  EXPECT_EQ(ReadFile(dir / "LETTER.HW"), "old\r\n");
  EXPECT_EQ(RunScripted("\ry", {"letter.txt"}, dir.path).status, 0);
  EXPECT_EQ(ReadFile(dir / "LETTER.HW"), kLetterOut);
}

// Runs that must leave the directory exactly as it was.
TEST_F(RunTest, ScriptedRunsThatWriteNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string keys;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"Esc at the input prompt", {}, "\x1b", 0, "Enter input filename:"},
      {"Esc at the output prompt", {"letter.txt"}, "\x1b", 0, "Enter output filename:"},
      {"keys run out at the output prompt", {}, "letter.txt\r", 1, "Enter output filename:"},
      {"missing input, then keys run out",
       {"none.txt"},
       "k",
       1,
       "Input file NONE.TXT doesn't exist. Press any key when ready."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Snapshot(dir.path);
    const auto result = RunScripted(c.keys, c.args, dir.path, {.fixedClock = false});
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(" in module "), std::string::npos);
    EXPECT_EQ(Snapshot(dir.path), before);
  }
  TempDir empty;
  const auto result = RunScripted("", {"letter.txt"}, empty.path, {.fixedClock = false});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find(" Control file 'scrivlet.ini' not found\r\n"), std::string::npos);
  EXPECT_TRUE(Snapshot(empty.path).empty());
}

// Failures of the file system: the message of the error report, status 1, and no file of
// the directory created, changed or lost.
TEST_F(RunTest, FileSystemFailuresEndTheRunWithTheirMessage) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string keys;
    std::string message;
  };
  const Case cases[] = {
      {"empty output name", {"letter.txt"}, " \r", "Bad file name or number"},
      {"wildcard in the input name", {"*.txt"}, "", "Bad file name"},
      {"wildcard in the output name", {"letter.txt"}, "x?.hw\r", "Bad file name"},
      {"input in a missing directory", {"nodir/letter.txt"}, "", "Path not found"},
      {"output in a missing directory", {"letter.txt"}, "nodir/x.hw\r", "Path not found"},
      {"directory as input", {"sub"}, "", "Path/File access error"},
      {"directory as output", {"letter.txt"}, "sub\r", "Path/File access error"},
      {"full device as output", {"letter.txt"}, "/dev/full\r", "Disk full"},
      {"hard link to the input", {"letter.txt"}, "link.txt\ry", "File already open"},
      {"symbolic link to the input", {"letter.txt"}, "sym.txt\ry", "File already open"},
      {"input by another path", {"letter.txt"}, "./letter.txt\ry", "File already open"},
  };
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_hard_link(dir / "letter.txt", dir / "link.txt");
  std::filesystem::create_symlink("letter.txt", dir / "sym.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Snapshot(dir.path);
    const auto result = RunScripted(c.keys, c.args, dir.path, {.fixedClock = false});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\r\n" + c.message + kAddress + "$"))) << result.out;
    EXPECT_EQ(result.out.find("Hit any key"), std::string::npos);
    EXPECT_EQ(Snapshot(dir.path), before);
  }
}

}  // namespace
