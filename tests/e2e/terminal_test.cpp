// The console through a real terminal: the probe program runs in a tmux pane of 80x25,
// keys go in by their tmux names, and the screen, the cursor and the terminal's mode are
// read back.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

const std::string kProbe = std::string(SCRIVLET_TOOLS_DIR) + "/console_probe";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool WaitFor(const std::function<bool()>& done) { return e2e::WaitUntil(done); }

// The probe in a tmux pane on a server of its own, run by a shell script that saves the
// terminal's mode (stty -g) before and after it, and its exit status.
class ProbePane {
 public:
  ProbePane() {
    static int counter = 0;
    char name[] = "/tmp/scrivlet-terminal-XXXXXX";
    dir_ = mkdtemp(name);
    socket_ = "scrivlet-terminal-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // After the probe the script prints a mark where the shell's output continues, then
    // keeps the pane open until the server is killed.
    std::ofstream(dir_ + "/run.sh") << "exec 2>/dev/null\n"
                                       "ulimit -c 0\n"
                                       "stty -g > before\n"
                                    << e2e::ShellQuote(kProbe) << "\n"
                                       "echo $? > status.tmp\n"
                                       "stty -g > after\n"
                                       "printf AFTER\n"
                                       "mv status.tmp status\n"
                                       "exec sleep 2147483647\n";
    Tmux("start-server \\; set -g status off \\; new-session -d -x 80 -y 25 -c " + e2e::ShellQuote(dir_) +
         " -e LANG=C.UTF-8 'sh run.sh'");
  }
  ~ProbePane() {
    Tmux("kill-server");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Tmux(const std::string& arguments) const {
    return e2e::Capture("tmux -u -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null");
  }
  void Keys(const std::string& names) const { Tmux("send-keys -t 0 " + names); }
  void Type(const std::string& text) const { Tmux("send-keys -t 0 -l " + e2e::ShellQuote(text)); }

  std::vector<std::string> Rows(bool escapes = false) const {
    std::vector<std::string> rows;
    std::istringstream lines(Tmux(escapes ? "capture-pane -p -e -t 0" : "capture-pane -p -t 0"));
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    rows.resize(25);
    return rows;
  }
  std::string Row(int row) const { return Rows()[row - 1]; }
  bool WaitForRow(int row, const std::string& text) const {
    return WaitFor([&] { return Row(row) == text; });
  }
  // Row and column of the cursor, 1-based.
  std::pair<int, int> Cursor() const {
    int x = -1, y = -1;
    std::sscanf(Tmux("display -p -t 0 '#{cursor_x} #{cursor_y}'").c_str(), "%d %d", &x, &y);
    return {y + 1, x + 1};
  }
  std::string Display(const std::string& format) const {
    std::string value = Tmux("display -p -t 0 '" + format + "'");
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  // The probe's process id, once it has drawn its screen.
  int ProbePid() const {
    int pid = 0;
    WaitFor([&] { return std::sscanf(Row(3).c_str(), "PID %d", &pid) == 1; });
    return pid;
  }
  // Waits until the probe waits for a key and the pane shows all it wrote.
  bool Settle(int pid) const {
    return WaitFor([&] {
      return e2e::WaitsForAKey(pid) && e2e::TerminalQueues(Display("#{pane_tty}")) == std::make_pair(0, 0);
    });
  }
  // Waits for the script to finish and the pane to show all it wrote; the probe's exit
  // status, -1 when it does not end.
  int Status() const {
    if (!WaitFor([&] {
          return std::filesystem::exists(dir_ + "/status") &&
                 e2e::TerminalQueues(Display("#{pane_tty}")).second <= 0;
        }))
      return -1;
    return std::atoi(Slurp(dir_ + "/status").c_str());
  }
  std::string ModeBefore() const { return Slurp(dir_ + "/before"); }
  std::string ModeAfter() const { return Slurp(dir_ + "/after"); }

 private:
  std::string dir_;
  std::string socket_;
};

class Terminal : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is missing";
    ASSERT_EQ(access(kProbe.c_str(), X_OK), 0) << kProbe << " is not built";
  }
};

TEST_F(Terminal, ScreenHighlightCursorAndRawMode) {
  ProbePane pane;
  const int pid = pane.ProbePid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(pane.Settle(pid));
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
  const std::string tty = pane.Display("#{pane_tty}");
  EXPECT_NE(e2e::Capture("stty -g -F " + e2e::ShellQuote(tty)), pane.ModeBefore());
  pane.Keys("q");
  EXPECT_EQ(pane.Status(), 0);
  EXPECT_EQ(pane.ModeAfter(), pane.ModeBefore());
  EXPECT_FALSE(pane.ModeBefore().empty());
}

TEST_F(Terminal, KeysArriveAsPcCodes) {
  ProbePane pane;
  ASSERT_GT(pane.ProbePid(), 0);
  // Bursts of keys, as a fast typist or key repeat sends them.
  pane.Keys("Left Right Up Down Home End IC DC BSpace C-Left C-Right F1");
  EXPECT_TRUE(pane.WaitForRow(6, "-75 -77 -72 -80 -71 -79 -82 -83 8 -115 -116 -59")) << pane.Row(6);
  pane.Keys("F10 F11 F12 PPage NPage C-Home C-End Enter C-c Tab z Z");
  EXPECT_TRUE(pane.WaitForRow(6, "-68 -133 -134 -73 -81 -119 -117 13 3 9 122 90")) << pane.Row(6);
  EXPECT_EQ(pane.Row(4), "KEY 24: 90");
  // A lone Esc, told from the start of a sequence by the short wait.
  pane.Keys("Escape");
  EXPECT_TRUE(pane.WaitForRow(4, "KEY 25: 27")) << pane.Row(4);
  // Typed characters in the code page's bytes; one the code page lacks gives no key.
  pane.Type("\u00e9\u20ac\u2591x");
  EXPECT_TRUE(pane.WaitForRow(4, "KEY 28: 120")) << pane.Row(4);
  EXPECT_EQ(pane.Row(6).substr(pane.Row(6).size() - 15), " 27 130 176 120");
  pane.Keys("q");
  EXPECT_EQ(pane.Status(), 0);
}

TEST_F(Terminal, ResizeRedrawsAndSmallTerminalShowsWhatFits) {
  ProbePane pane;
  ASSERT_GT(pane.ProbePid(), 0);
  pane.Keys("Left");
  ASSERT_TRUE(pane.WaitForRow(4, "KEY 1: -75"));
  pane.Tmux("resize-window -t 0 -x 30 -y 8");
  EXPECT_TRUE(WaitFor([&] { return pane.Cursor() == std::make_pair(8, 5); }));
  EXPECT_TRUE(pane.WaitForRow(1, "CONSOLE PROBE"));
  EXPECT_EQ(pane.Row(6), "-75");
  pane.Tmux("resize-window -t 0 -x 80 -y 25");
  EXPECT_TRUE(WaitFor([&] { return pane.Cursor() == std::make_pair(10, 5); }));
  EXPECT_TRUE(pane.WaitForRow(2, "plain HIGHLIGHT plain \u263a\u2591\u00e9"));
  EXPECT_EQ(pane.Rows(true)[1].find("\x1b[7m"), 6u);
  pane.Keys("q");
  EXPECT_EQ(pane.Status(), 0);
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
      {"crash", "a", 0, 128 + SIGABRT, 11},
  };
  for (const End& end : ends) {
    SCOPED_TRACE(end.how);
    ProbePane pane;
    const int pid = pane.ProbePid();
    ASSERT_GT(pid, 0);
    pane.Keys("h");
    EXPECT_TRUE(WaitFor([&] { return pane.Display("#{cursor_flag}") == "0"; }));
    if (end.key.empty()) {
      kill(pid, end.signal);
    } else {
      pane.Keys(end.key);
    }
    EXPECT_EQ(pane.Status(), end.status);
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

}  // namespace
