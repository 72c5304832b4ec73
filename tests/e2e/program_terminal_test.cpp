// The program in a real terminal (a tmux pane of 80x25): its keys and its signals, Alt
// chords, a terminal too small or one that cannot place its cursor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/proc.h"
#include "support/process.h"
#include "support/program.h"
#include "support/tmux.h"
#include "support/waiting.h"

namespace {

const std::string kRules = "[LIGATURES]\r\nqqq 1\r\n";
const std::string kLetter = "the letter\r\n";

// Polls until `done` holds; false once the test's one limit has passed.
bool WaitFor(const std::function<bool()>& done) { return WaitUntil(done); }

class ProgramInTerminal : public testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is missing";
    WriteFile(dir / "scrivlet.ini", kRules);
    WriteFile(dir / "letter.txt", kLetter);
  }
};

// Ctrl+C ends the run as SIGINT does, Ctrl+\ as SIGQUIT, at each prompt: the terminal in
// its own mode again, the cursor shown, no file touched.
TEST_F(ProgramInTerminal, CtrlCAndCtrlBackslashEndTheRunAtThePrompts) {
  WriteFile(dir / "LETTER.HW", "old\r\n");
  struct Case {
    const char* where;
    std::vector<std::string> args;
    std::string keys;  // tmux key names that bring the dialogue there
    int row;           // the row that shows it, with `text`
    std::string text;
    std::string key;
    int status;
  };
  const Case cases[] = {
      {"input prompt", {}, "", 7, "Enter input filename:", "C-c", 128 + SIGINT},
      {"output prompt", {"letter.txt"}, "", 8, "Enter output filename: LETTER.HW", "C-c", 128 + SIGINT},
      {"overwrite question", {"letter.txt"}, "Enter", 9, "OK to overwrite LETTER.HW? (y/N)", "C-c", 128 + SIGINT},
      {"input prompt", {}, "", 7, "Enter input filename:", "C-\\", 128 + SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " " + c.key);
    const auto before = Snapshot(dir.path);
    TmuxPane pane(ProgramCommand(c.args, false), {.dir = dir.path, .markEnd = true});
    ASSERT_TRUE(
        WaitFor([&] { return pane.Row(8).rfind("Enter output", 0) == 0 || pane.Row(7) == "Enter input filename:"; }));
    if (!c.keys.empty()) pane.Keys({c.keys});
    ASSERT_TRUE(WaitFor([&] { return pane.Row(c.row) == c.text; })) << pane.Row(c.row);
    pane.Keys({c.key});
    EXPECT_EQ(pane.ExitStatus(), c.status);
    EXPECT_EQ(pane.ModeAfter(), pane.ModeBefore());
    EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
    EXPECT_EQ(pane.Row(c.row), c.text);  // the last screen stays
    EXPECT_EQ(Snapshot(dir.path), before);
  }
}

// Ctrl+C in the middle of a long run: the output holds the whole lines written so far. The
// run is held (SIGSTOP) while the key goes in, so that it cannot end first.
TEST_F(ProgramInTerminal, CtrlCDuringALongRun) {
  const std::string line = "abcde\r\n";
  {
    std::ofstream out(dir / "big.txt", std::ios::binary);
    std::string block;
    for (int i = 0; i < 10000; ++i) block += line;
    for (int i = 0; i < 20; ++i) out << block;  // 1.4 MB
  }
  const std::uintmax_t inputSize = std::filesystem::file_size(dir / "big.txt");
  // Then a terabyte of bytes 0 (a hole of the file), which the reader drops one by one as
  // the last line: the run cannot end before the Ctrl+C, however fast the machine.
  std::error_code hole;
  std::filesystem::resize_file(dir / "big.txt", std::uintmax_t{1} << 40, hole);
  if (hole) GTEST_SKIP() << "the file system takes no sparse file of 1 TiB: " << hole.message();
  TmuxPane pane(ProgramCommand({"big.txt"}, false), {.dir = dir.path, .markEnd = true});
  ASSERT_TRUE(WaitFor([&] { return pane.Row(8) == "Enter output filename: BIG.HW"; }));
  const int pid = pane.Pid();
  ASSERT_GT(pid, 0);
  pane.Keys({"Enter"});
  // Until the run ends, the output is written as a new file beside its name.
  ASSERT_TRUE(WaitFor([&] { return WritingOutput(dir.path, "BIG.HW"); }));
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'T'; }));
  pane.Keys({"C-c"});
  ASSERT_TRUE(WaitFor([&] { return SignalPending(pid, SIGINT); }));
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_EQ(pane.ExitStatus(), 128 + SIGINT);
  EXPECT_EQ(pane.ModeAfter(), pane.ModeBefore());
  EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
  const std::string output = ReadFile(dir / "BIG.HW");
  EXPECT_GT(output.size(), 0u);
  EXPECT_LE(output.size(), inputSize);
  EXPECT_EQ(output.size() % line.size(), 0u) << "the output ends inside a line";
  EXPECT_EQ(output.find_first_not_of(line), std::string::npos);
}

// Ctrl+Z, or SIGTSTP from outside, with the program started from a shell with job
// control: the terminal back in the shell's mode with the cursor shown; `fg` sets raw mode
// again, redraws the whole screen, and the dialogue goes on where it was.
TEST_F(ProgramInTerminal, SuspendThenFgRedrawsAndTheDialogueGoesOn) {
  for (const bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "Ctrl+Z" : "SIGTSTP");
    TmuxPane pane(ProgramCommand({}, false), {.dir = dir.path, .jobControl = true});
    ASSERT_TRUE(WaitFor([&] { return pane.Row(7) == "Enter input filename:"; }));
    pane.Type("let");
    ASSERT_TRUE(WaitFor([&] { return pane.Row(7) == "Enter input filename:  let"; }));
    const std::vector<std::string> screen = pane.Rows();
    const std::pair<int, int> cursor = pane.Cursor();
    EXPECT_EQ(cursor, std::make_pair(7, 27));
    EXPECT_NE(pane.Mode(), pane.ModeBefore());
    const int pid = pane.Pid();
    ASSERT_GT(pid, 0);

    if (byKey) {
      pane.Keys({"C-z"});
    } else {
      ASSERT_EQ(kill(pid, SIGTSTP), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return pane.Row(8).find("Stopped") != std::string::npos; })) << pane.Row(8);
    EXPECT_EQ(ProcessState(pid), 'T');
    EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
    const std::string during = pane.StateDir() + "/during";
    pane.Command("stty -g > " + ShellQuote(during));
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(during).empty(); }));
    EXPECT_EQ(ReadFile(during), pane.ModeBefore());

    pane.Command("fg");
    EXPECT_TRUE(WaitFor([&] { return pane.Rows() == screen && pane.Cursor() == cursor; }))
        << pane.Row(8) << "|" << pane.Row(9) << "|" << pane.Row(10);
    EXPECT_NE(pane.Mode(), pane.ModeBefore());
    pane.Type("ter.txt");
    pane.Keys({"Enter"});
    EXPECT_TRUE(WaitFor([&] { return pane.Row(8) == "Enter output filename: LETTER.HW"; }));
    EXPECT_EQ(pane.Row(7), "Reading from text file LETTER.TXT");
    pane.Keys({"Escape"});
    EXPECT_EQ(pane.ExitStatus(), 0);
    EXPECT_EQ(pane.ModeAfter(), pane.ModeBefore());
  }
}

// SIGCONT from anywhere, here after a SIGSTOP the program cannot see: raw mode again, and the
// whole screen drawn anew over what was written meanwhile.
TEST_F(ProgramInTerminal, SigcontRedrawsTheScreen) {
  TmuxPane pane(ProgramCommand({}, false), {.dir = dir.path, .markEnd = true});
  ASSERT_TRUE(WaitFor([&] { return pane.Row(7) == "Enter input filename:"; }));
  pane.Type("let");
  ASSERT_TRUE(WaitFor([&] { return pane.Row(7) == "Enter input filename:  let"; }));
  const std::vector<std::string> screen = pane.Rows();
  const int pid = pane.Pid();
  ASSERT_GT(pid, 0);

  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'T'; }));
  // Meanwhile the terminal's mode is reset and text written over the screen.
  std::string mode = pane.ModeBefore();
  while (!mode.empty() && mode.back() == '\n') mode.pop_back();
  ASSERT_EQ(std::system(("stty -F " + ShellQuote(pane.Tty()) + " " + mode).c_str()), 0);
  {
    std::ofstream tty(pane.Tty());
    tty << "\x1b[15;1Hwritten while it was stopped\r\n" << std::flush;
  }
  ASSERT_TRUE(WaitFor([&] { return pane.Row(15) == "written while it was stopped"; }));
  ASSERT_EQ(pane.Mode(), pane.ModeBefore());

  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_TRUE(WaitFor([&] { return pane.Rows() == screen; })) << pane.Row(15);
  EXPECT_EQ(pane.Cursor(), std::make_pair(7, 27));
  EXPECT_NE(pane.Mode(), pane.ModeBefore());
  pane.Type("ter.txt");
  pane.Keys({"Enter"});
  EXPECT_TRUE(WaitFor([&] { return pane.Row(7) == "Reading from text file LETTER.TXT"; }));
  pane.Keys({"Escape"});
  EXPECT_EQ(pane.ExitStatus(), 0);
  EXPECT_EQ(pane.ModeAfter(), pane.ModeBefore());
}

// Alt chords (Esc with a key right behind it) at every prompt: extended keys that the
// fields ignore, and no answer to the overwrite question; a lone Esc is still Esc.
TEST_F(ProgramInTerminal, AltChordsAtEveryPrompt) {
  WriteFile(dir / "LETTER.HW", "old\r\n");
  const auto before = Snapshot(dir.path);
  TmuxPane t(ProgramCommand({}, false), {.dir = dir.path});
  ASSERT_TRUE(t.WaitForRow(7, "Enter input filename:"));
  // The input field: Alt chords between the letters leave no trace.
  t.Keys({"M-a"});
  t.Type("let");
  t.Keys({"M-x", "M-1", "M-=", "M-Enter", "M-BSpace", "M-Left"});
  t.Type("ter.txt");
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(7) == "Enter input filename:  letter.txt"; })) << t.Row(7);
  t.Keys({"Enter"});
  // The output field: an Alt chord as its first key keeps the proposal, as any other
  // extended key does (shown in the normal colours from then on).
  ASSERT_TRUE(t.WaitForRow(8, "Enter output filename: LETTER.HW"));
  ASSERT_TRUE(t.Settle());
  EXPECT_EQ(t.Reverse(8).substr(23, 10), "RRRRRRRRR.");
  t.Keys({"M-x"});
  ASSERT_TRUE(t.WaitFor([&] { return t.Reverse(8) == std::string(80, '.'); }));
  EXPECT_EQ(t.Row(8), "Enter output filename: LETTER.HW");
  EXPECT_FALSE(t.Ended());
  t.Keys({"Enter"});
  // The overwrite question: Alt+y is no yes, and leaves nothing in the field.
  ASSERT_TRUE(t.WaitForRow(9, "OK to overwrite LETTER.HW? (y/N)"));
  t.Keys({"M-y"});
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(9).empty(); }));
  ASSERT_TRUE(t.Settle());
  EXPECT_EQ(t.Row(8), "Enter output filename: LETTER.HW");
  EXPECT_EQ(t.Reverse(8).substr(23, 10), "RRRRRRRRR.");
  EXPECT_EQ(t.Cursor(), std::make_pair(8, 33));
  EXPECT_FALSE(t.Ended());
  t.Keys({"Escape"});
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_EQ(Snapshot(dir.path), before);
}

// A terminal too small when the program starts: the notice, keys typed meanwhile kept,
// and the dialogue once the terminal is large enough.
TEST_F(ProgramInTerminal, StartedOnATerminalTooSmallTheDialogueWaitsForItToFit) {
  WriteFile(dir / "LETTER.HW", "old\r\n");
  TmuxPane pane("stty rows 20 cols 60; " + ProgramCommand({}, false), {.dir = dir.path, .markEnd = true});
  ASSERT_TRUE(WaitFor([&] { return pane.Row(10) == std::string(20, ' ') + "Scrivlet needs 80x25"; })) << pane.Row(10);
  EXPECT_EQ(pane.Row(11), std::string(19, ' ') + "this terminal is 60x20");
  EXPECT_EQ(pane.Row(1), "");
  pane.Type("letter.txt");
  pane.Keys({"Enter"});
  ASSERT_TRUE(WaitFor([&] { return TerminalQueues(pane.Tty()).first == 0; }));
  EXPECT_EQ(pane.Row(10), std::string(20, ' ') + "Scrivlet needs 80x25");
  pane.Run("resize-window -t 0 -x 90 -y 30");
  EXPECT_TRUE(WaitFor([&] { return pane.Row(8) == "Enter output filename: LETTER.HW"; })) << pane.Row(8);
  EXPECT_EQ(pane.Row(1), std::string(35, ' ') + "Scrivlet");
  EXPECT_EQ(pane.Row(7), "Reading from text file LETTER.TXT");
  EXPECT_EQ(pane.Row(10), "");
  pane.Keys({"Escape"});
  EXPECT_EQ(pane.ExitStatus(), 0);
  EXPECT_EQ(ReadFile(dir / "LETTER.HW"), "old\r\n");
}

// A terminal that cannot place its cursor gets the dialogue as a plain transcript, its keys
// still read from it.
TEST_F(ProgramInTerminal, DumbTerminalGetsThePlainTranscript) {
  for (const std::string& term : {std::string("TERM=dumb"), std::string("env -u TERM")}) {
    SCOPED_TRACE(term);
    std::filesystem::remove(dir / "LETTER.HW");
    TmuxPane pane(term + " " + ProgramCommand({}, false), {.dir = dir.path, .markEnd = true});
    ASSERT_TRUE(WaitFor([&] { return pane.Row(6).rfind("Enter input filename:", 0) == 0; })) << pane.Row(6);
    EXPECT_EQ(pane.Row(1), "Scrivlet");
    EXPECT_EQ(pane.Row(4), "This program will selectively substitute letters in a text file,");
    for (const std::string& row : pane.Rows(true)) EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
    pane.Type("letter.txt");
    pane.Keys({"Enter"});
    ASSERT_TRUE(WaitFor([&] {
      for (const std::string& row : pane.Rows()) {
        if (row.find("Reading from text file LETTER.TXT") != std::string::npos) return true;
      }
      return false;
    }));
    pane.Keys({"Enter"});
    EXPECT_EQ(pane.ExitStatus(), 0);
    EXPECT_EQ(ReadFile(dir / "LETTER.HW"), kLetter);
    for (const std::string& row : pane.Rows(true)) EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
  }
}

}  // namespace
