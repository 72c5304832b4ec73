// The console through a real terminal: the probe program in a tmux pane of 80x25; keys go
// in by their tmux names, and the screen, the cursor and the terminal's mode are read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/proc.h"
#include "support/process.h"
#include "support/tmux.h"
#include "support/waiting.h"

namespace {

const std::string kProbe = std::string(SCRIVLET_TOOLS_DIR) + "/console_probe";

// Polls until `done` holds; false once the test's one limit has passed.
bool WaitFor(const std::function<bool()>& done) { return WaitUntil(done); }

// The probe's process id, once it has drawn its screen.
int ProbePid(const TmuxPane& pane) {
  int pid = 0;
  WaitFor([&] { return std::sscanf(pane.Row(3).c_str(), "PID %d", &pid) == 1; });
  return pid;
}

class Terminal : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is missing";
    ASSERT_EQ(access(kProbe.c_str(), X_OK), 0) << kProbe << " is not built";
  }
};

TEST_F(Terminal, ScreenHighlightCursorAndRawMode) {
  TmuxPane pane(ShellQuote(kProbe), {.dir = "", .markEnd = true});
  const int pid = ProbePid(pane);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(pane.Settle());
  const std::vector<std::string> rows = pane.Rows();
  EXPECT_EQ(rows[0], "CONSOLE PROBE");
  EXPECT_EQ(rows[1], "plain HIGHLIGHT plain \u263a\u2591\u00e9");  // bytes 1, B0h, 82h
  // Exactly "HIGHLIGHT" in reverse video, the rest in the terminal's own colours.
  const std::string escaped = pane.Rows(true)[1];
  EXPECT_EQ(escaped.find("\x1b[7m"), 6u) << escaped;
  EXPECT_EQ(escaped.find("\x1b[0m"), 6u + 4 + 9) << escaped;
  EXPECT_EQ(pane.Cursor(), std::make_pair(10, 5));
  EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
  // Raw mode while the probe runs; the terminal's own mode once it has ended.
  const std::string tty = pane.Tty();
  EXPECT_NE(Capture("stty -g -F " + ShellQuote(tty)), pane.ModeBefore());
  pane.Keys({"q"});
  EXPECT_EQ(pane.ExitStatus(), 0);
  EXPECT_EQ(pane.ModeAfter(), pane.ModeBefore());
  EXPECT_FALSE(pane.ModeBefore().empty());
}

TEST_F(Terminal, KeysArriveAsPcCodes) {
  TmuxPane pane(ShellQuote(kProbe), {.dir = "", .markEnd = true});
  ASSERT_GT(ProbePid(pane), 0);
  // Bursts of keys, as a fast typist or key repeat sends them.
  pane.Keys({"Left", "Right", "Up", "Down", "Home", "End", "IC", "DC", "BSpace", "C-Left", "C-Right", "F1"});
  EXPECT_TRUE(pane.WaitFor([&] { return pane.Row(6) == "-75 -77 -72 -80 -71 -79 -82 -83 8 -115 -116 -59"; }))
      << pane.Row(6);
  // Ctrl with a letter is that control byte (Ctrl+C, Ctrl+\ and Ctrl+Z are the terminal's
  // signals, below).
  pane.Keys({"F10", "F11", "F12", "PPage", "NPage", "C-Home", "C-End", "Enter", "C-b", "Tab", "z", "Z"});
  EXPECT_TRUE(pane.WaitFor([&] { return pane.Row(6) == "-68 -133 -134 -73 -81 -119 -117 13 2 9 122 90"; }))
      << pane.Row(6);
  EXPECT_EQ(pane.Row(4), "KEY 24: 90");
  // A lone Esc, told from the start of a sequence by the short wait.
  pane.Keys({"Escape"});
  EXPECT_TRUE(pane.WaitFor([&] { return pane.Row(4) == "KEY 25: 27"; })) << pane.Row(4);
  // Typed characters in the code page's bytes; one the code page lacks gives no key.
  pane.Type("\u00e9\u20ac\u2591x");
  EXPECT_TRUE(pane.WaitFor([&] { return pane.Row(4) == "KEY 28: 120"; })) << pane.Row(4);
  EXPECT_EQ(pane.Row(6).substr(pane.Row(6).size() - 15), " 27 130 176 120");
  pane.Keys({"q"});
  EXPECT_EQ(pane.ExitStatus(), 0);
}

// A terminal resized below 80x25 while a key is awaited shows, centred, the size needed
// and the size it has; keys typed meanwhile wait for the screen, which is redrawn once the
// terminal is large enough again.
TEST_F(Terminal, ResizeBelowTheScreenShowsTheSizeNeededAndKeepsTheKeys) {
  TmuxPane pane(ShellQuote(kProbe), {.dir = "", .markEnd = true});
  ASSERT_GT(ProbePid(pane), 0);
  pane.Keys({"Left"});
  ASSERT_TRUE(pane.WaitFor([&] { return pane.Row(4) == "KEY 1: -75"; }));
  pane.Run("resize-window -t 0 -x 30 -y 8");
  EXPECT_TRUE(pane.WaitFor([&] { return pane.Row(4) == "     Scrivlet needs 80x25"; })) << pane.Row(4);
  EXPECT_EQ(pane.Row(5), "    this terminal is 30x8");
  EXPECT_EQ(pane.Row(1), "");
  EXPECT_EQ(pane.Display("#{cursor_flag}"), "0");
  pane.Keys({"Right"});
  ASSERT_TRUE(WaitFor([&] { return TerminalQueues(pane.Tty()).first == 0; }));
  pane.Run("resize-window -t 0 -x 70 -y 30");
  EXPECT_TRUE(pane.WaitFor([&] { return pane.Row(16) == std::string(24, ' ') + "this terminal is 70x30"; }))
      << pane.Row(16);
  pane.Run("resize-window -t 0 -x 80 -y 25");
  EXPECT_TRUE(pane.WaitFor([&] { return pane.Row(4) == "KEY 2: -77"; })) << pane.Row(4);
  EXPECT_EQ(pane.Row(1), "CONSOLE PROBE");
  EXPECT_EQ(pane.Row(2), "plain HIGHLIGHT plain \u263a\u2591\u00e9");
  EXPECT_EQ(pane.Row(6), "-75 -77");
  EXPECT_EQ(pane.Rows(true)[1].find("\x1b[7m"), 6u);
  EXPECT_TRUE(WaitFor([&] { return pane.Cursor() == std::make_pair(10, 5); }));
  EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
  pane.Keys({"q"});
  EXPECT_EQ(pane.ExitStatus(), 0);
}

// Every way the probe ends leaves the terminal in its own mode, the cursor shown, the
// attributes reset, and the shell going on at the start of the row below the probe's cursor.
TEST_F(Terminal, EveryEndRestoresTheTerminal) {
  struct End {
    const char* how;
    std::string key;  // a key to press, or empty to send `signal`
    int signal;
    int status;
    int cursorRow;
  };
  const std::vector<End> ends = {
      {"q", "q", 0, 0, 11},
      {"report at the cursor", "e", 0, 1, 12},
      {"SIGTERM", "", SIGTERM, 128 + SIGTERM, 11},
      {"SIGHUP", "", SIGHUP, 128 + SIGHUP, 11},
      {"SIGQUIT", "", SIGQUIT, 128 + SIGQUIT, 11},
      {"SIGINT", "", SIGINT, 128 + SIGINT, 11},
      {"Ctrl+C", "C-c", 0, 128 + SIGINT, 11},
      {"Ctrl+\\", "C-\\", 0, 128 + SIGQUIT, 11},
      {"crash", "a", 0, 128 + SIGABRT, 11},
  };
  for (const End& end : ends) {
    SCOPED_TRACE(end.how);
    TmuxPane pane(ShellQuote(kProbe), {.dir = "", .markEnd = true});
    const int pid = ProbePid(pane);
    ASSERT_GT(pid, 0);
    pane.Keys({"h"});
    EXPECT_TRUE(WaitFor([&] { return pane.Display("#{cursor_flag}") == "0"; }));
    if (end.key.empty()) {
      kill(pid, end.signal);
    } else {
      pane.Keys({end.key});
    }
    EXPECT_EQ(pane.ExitStatus(), end.status);
    EXPECT_EQ(pane.ModeAfter(), pane.ModeBefore());
    EXPECT_EQ(pane.Rows(true)[end.cursorRow - 1], "AFTER");
    EXPECT_EQ(pane.Cursor(), std::make_pair(end.cursorRow, 6));
    EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
    EXPECT_EQ(pane.Row(1), "CONSOLE PROBE");  // the last screen stays
    if (end.key == "e") {
      EXPECT_EQ(pane.Row(11), "REPORT \u263a at the cursor");
    }
  }
}

// The probe's steady clock stands still while the probe is suspended: from one look at it
// to the next it moves by no more than the time the test saw pass, less the time the test
// saw the probe stopped.
TEST_F(Terminal, SteadyClockLeavesOutTheTimeSuspended) {
  TmuxPane pane(ShellQuote(kProbe), {.dir = "", .jobControl = true});
  const int pid = ProbePid(pane);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(pane.Settle());
  long long first = -1, second = -1;
  const auto start = std::chrono::steady_clock::now();
  pane.Keys({"t"});
  ASSERT_TRUE(WaitFor([&] { return std::sscanf(pane.Row(8).c_str(), "CLOCK %lld", &first) == 1; }));
  pane.Keys({"C-z"});
  ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'T'; }));
  const auto stopped = std::chrono::steady_clock::now();
  // Stopped for a second and a half at least, as the test's own clock sees it.
  ASSERT_TRUE(WaitFor([&] { return std::chrono::steady_clock::now() - stopped > std::chrono::milliseconds(1500); }));
  ASSERT_EQ(ProcessState(pid), 'T');
  const auto resumed = std::chrono::steady_clock::now();
  pane.Command("fg");
  ASSERT_TRUE(WaitFor([&] { return pane.Row(1) == "CONSOLE PROBE"; }));
  pane.Keys({"t"});
  ASSERT_TRUE(WaitFor([&] { return std::sscanf(pane.Row(8).c_str(), "CLOCK %lld", &second) == 1 && second != first; }));
  const auto end = std::chrono::steady_clock::now();
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_LE(second - first, ms(end - start) - ms(resumed - stopped) + 1)
      << "the clock moved " << second - first << " ms";
  pane.Keys({"q"});
  EXPECT_EQ(pane.ExitStatus(), 0);
}

}  // namespace
