// The console through a real terminal: the probe program, and the program itself for its
// keys and signals, run in a tmux pane of 80x25; keys go in by their tmux names, and the
// screen, the cursor and the terminal's mode are read back.
#include <fcntl.h>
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

using e2e::ReadFile;

// Polls until `done` holds; false once the test's one limit has passed.
bool WaitFor(const std::function<bool()>& done) { return e2e::WaitUntil(done); }

// A command (the probe unless told otherwise) in a tmux pane on a server of its own, run by
// a shell script that saves the terminal's mode (stty -g) before and after it, and its exit
// status. The script's files lie in a directory of the pane's own; the command runs in
// `workDir`, or there too when none is given.
//
// With `jobControl` the pane runs an interactive shell (sh -i) instead, and the same steps
// are typed into it one by one, so that Ctrl+Z stops the command alone and `fg` takes it
// up again; the last steps are typed by Status() once the command has ended.
class ProbePane {
 public:
  explicit ProbePane(const std::string& command = e2e::ShellQuote(kProbe),
                     const std::string& workDir = "", bool jobControl = false)
      : jobControl_(jobControl) {
    static int counter = 0;
    char name[] = "/tmp/scrivlet-terminal-XXXXXX";
    dir_ = mkdtemp(name);
    socket_ = "scrivlet-terminal-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const std::string at = e2e::ShellQuote(dir_) + "/";
    if (jobControl) {
      Tmux("start-server \\; set -g status off \\; new-session -d -x 80 -y 25 -c " +
           e2e::ShellQuote(workDir.empty() ? dir_ : workDir) +
           " -e LANG=C.UTF-8 'ulimit -c 0; exec env -u ENV sh -i'");
      Command("stty -g > " + at + "before");
      WaitFor([&] { return !ModeBefore().empty(); });
      Command(command);
      return;
    }
    // After the command the script prints a mark where the shell's output continues, then
    // keeps the pane open until the server is killed.
    // The script outlives Ctrl+C and Ctrl+\ that the terminal sends the command and it alike
    // (a trap that runs something leaves the command the default action).
    std::ofstream(dir_ + "/run.sh") << "exec 2>/dev/null\n"
                                       "ulimit -c 0\n"
                                       "trap : INT QUIT\n"
                                       "stty -g > " << at << "before\n"
                                    << command << "\n"
                                       "echo $? > " << at << "status.tmp\n"
                                       "stty -g > " << at << "after\n"
                                       "printf AFTER\n"
                                       "mv " << at << "status.tmp " << at << "status\n"
                                       "exec sleep 2147483647\n";
    Tmux("start-server \\; set -g status off \\; new-session -d -x 80 -y 25 -c " +
         e2e::ShellQuote(workDir.empty() ? dir_ : workDir) + " -e LANG=C.UTF-8 'sh " + dir_ +
         "/run.sh'");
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
  // The pane's terminal (asked once: it stays the pane's).
  const std::string& Tty() const {
    if (tty_.empty()) tty_ = Display("#{pane_tty}");
    return tty_;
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
      return e2e::WaitsForAKey(pid) && e2e::TerminalQueues(Tty()) == std::make_pair(0, 0);
    });
  }
  std::string ModeBefore() const { return ReadFile(dir_ + "/before"); }
  std::string ModeAfter() const { return ReadFile(dir_ + "/after"); }

  // A line typed into the interactive shell of a pane with job control.
  void Command(const std::string& line) const {
    Type(line);
    Keys("Enter");
  }
  // The terminal's mode now, as stty -g gives it.
  std::string Mode() const { return e2e::Capture("stty -g -F " + e2e::ShellQuote(Tty())); }
  // The process id of the command: the child of the pane's shell (0 while there is none).
  int CommandPid() const {
    const std::string shell = Display("#{pane_pid}");
    return std::atoi(ReadFile("/proc/" + shell + "/task/" + shell + "/children").c_str());
  }
  // Waits for the command to end and the pane to show all that was written; the command's
  // exit status, -1 when it does not end.
  int Status() const {
    if (jobControl_ && !std::filesystem::exists(dir_ + "/status")) {
      const int pid = CommandPid();
      if (pid > 0 && !WaitFor([&] { return kill(pid, 0) != 0; })) return -1;
      const std::string at = e2e::ShellQuote(dir_) + "/";
      Command("echo $? > " + at + "status.tmp; stty -g > " + at + "after; mv " + at +
              "status.tmp " + at + "status");
    }
    if (!WaitFor([&] {
          return std::filesystem::exists(dir_ + "/status") &&
                 e2e::TerminalQueues(Tty()).second <= 0;
        }))
      return -1;
    return std::atoi(ReadFile(dir_ + "/status").c_str());
  }
  // The directory of the pane's own files.
  const std::string& StateDir() const { return dir_; }

 private:
  bool jobControl_ = false;
  std::string dir_;
  mutable std::string tty_;  // the pane's terminal, once asked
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
  const std::string tty = pane.Tty();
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
  // Ctrl with a letter is that control byte (Ctrl+C, Ctrl+\ and Ctrl+Z are the terminal's
  // signals, below).
  pane.Keys("F10 F11 F12 PPage NPage C-Home C-End Enter C-b Tab z Z");
  EXPECT_TRUE(pane.WaitForRow(6, "-68 -133 -134 -73 -81 -119 -117 13 2 9 122 90")) << pane.Row(6);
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

// A terminal resized below 80x25 while a key is awaited shows, centred, the size needed
// and the size it has; keys typed meanwhile wait for the screen, which is redrawn once the
// terminal is large enough again.
TEST_F(Terminal, ResizeBelowTheScreenShowsTheSizeNeededAndKeepsTheKeys) {
  ProbePane pane;
  ASSERT_GT(pane.ProbePid(), 0);
  pane.Keys("Left");
  ASSERT_TRUE(pane.WaitForRow(4, "KEY 1: -75"));
  pane.Tmux("resize-window -t 0 -x 30 -y 8");
  EXPECT_TRUE(pane.WaitForRow(4, "     Scrivlet needs 80x25")) << pane.Row(4);
  EXPECT_EQ(pane.Row(5), "    this terminal is 30x8");
  EXPECT_EQ(pane.Row(1), "");
  EXPECT_EQ(pane.Display("#{cursor_flag}"), "0");
  pane.Keys("Right");
  ASSERT_TRUE(WaitFor([&] { return e2e::TerminalQueues(pane.Tty()).first == 0; }));
  pane.Tmux("resize-window -t 0 -x 70 -y 30");
  EXPECT_TRUE(pane.WaitForRow(16, std::string(24, ' ') + "this terminal is 70x30")) << pane.Row(16);
  pane.Tmux("resize-window -t 0 -x 80 -y 25");
  EXPECT_TRUE(pane.WaitForRow(4, "KEY 2: -77")) << pane.Row(4);
  EXPECT_EQ(pane.Row(1), "CONSOLE PROBE");
  EXPECT_EQ(pane.Row(2), "plain HIGHLIGHT plain \u263a\u2591\u00e9");
  EXPECT_EQ(pane.Row(6), "-75 -77");
  EXPECT_EQ(pane.Rows(true)[1].find("\x1b[7m"), 6u);
  EXPECT_TRUE(WaitFor([&] { return pane.Cursor() == std::make_pair(10, 5); }));
  EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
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
      {"Ctrl+C", "C-c", 0, 128 + SIGINT, 11},
      {"Ctrl+\\", "C-\\\\", 0, 128 + SIGQUIT, 11},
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

// ---- The program in the terminal: its keys and its signals ---------------------------

const std::string kRules = "[LIGATURES]\r\nqqq 1\r\n";
const std::string kLetter = "the letter\r\n";

// The program's command line for the pane's shell.
std::string ProgramCommand(const std::vector<std::string>& args) {
  std::string command = e2e::ShellQuote(e2e::kBinary);
  for (const std::string& arg : args) command += " " + e2e::ShellQuote(arg);
  return command;
}

using e2e::ProcessState;
using e2e::SignalPending;

class ProgramInTerminal : public Terminal {
 protected:
  e2e::TempDir dir;
  void SetUp() override {
    Terminal::SetUp();
    e2e::WriteFile(dir / "scrivlet.ini", kRules);
    e2e::WriteFile(dir / "letter.txt", kLetter);
  }
};

// Ctrl+C ends the run as SIGINT does, Ctrl+\ as SIGQUIT, at each prompt: the terminal in
// its own mode again, the cursor shown, no file touched.
TEST_F(ProgramInTerminal, CtrlCAndCtrlBackslashEndTheRunAtThePrompts) {
  e2e::WriteFile(dir / "LETTER.HW", "old\r\n");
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
      {"overwrite question", {"letter.txt"}, "Enter", 9, "OK to overwrite LETTER.HW? (y/N)", "C-c",
       128 + SIGINT},
      {"input prompt", {}, "", 7, "Enter input filename:", "C-\\\\", 128 + SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " " + c.key);
    const auto before = e2e::Snapshot(dir.path);
    ProbePane pane(ProgramCommand(c.args), dir.path);
    ASSERT_TRUE(WaitFor([&] { return pane.Row(8).rfind("Enter output", 0) == 0 ||
                                     pane.Row(7) == "Enter input filename:"; }));
    if (!c.keys.empty()) pane.Keys(c.keys);
    ASSERT_TRUE(WaitFor([&] { return pane.Row(c.row) == c.text; })) << pane.Row(c.row);
    pane.Keys(c.key);
    EXPECT_EQ(pane.Status(), c.status);
    EXPECT_EQ(pane.ModeAfter(), pane.ModeBefore());
    EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
    EXPECT_EQ(pane.Row(c.row), c.text);  // the last screen stays
    EXPECT_EQ(e2e::Snapshot(dir.path), before);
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
  ProbePane pane(ProgramCommand({"big.txt"}), dir.path);
  ASSERT_TRUE(WaitFor([&] { return pane.Row(8) == "Enter output filename: BIG.HW"; }));
  const int pid = pane.CommandPid();
  ASSERT_GT(pid, 0);
  pane.Keys("Enter");
  // Until the run ends, the output is written as a new file beside its name.
  ASSERT_TRUE(WaitFor([&] { return e2e::WritingOutput(dir.path, "BIG.HW"); }));
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'T'; }));
  pane.Keys("C-c");
  ASSERT_TRUE(WaitFor([&] { return SignalPending(pid, SIGINT); }));
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_EQ(pane.Status(), 128 + SIGINT);
  EXPECT_EQ(pane.ModeAfter(), pane.ModeBefore());
  EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
  const std::string output = e2e::ReadFile(dir / "BIG.HW");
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
    ProbePane pane(ProgramCommand({}), dir.path, true);
    ASSERT_TRUE(WaitFor([&] { return pane.Row(7) == "Enter input filename:"; }));
    pane.Type("let");
    ASSERT_TRUE(WaitFor([&] { return pane.Row(7) == "Enter input filename:  let"; }));
    const std::vector<std::string> screen = pane.Rows();
    const std::pair<int, int> cursor = pane.Cursor();
    EXPECT_EQ(cursor, std::make_pair(7, 27));
    EXPECT_NE(pane.Mode(), pane.ModeBefore());
    const int pid = pane.CommandPid();
    ASSERT_GT(pid, 0);

    if (byKey) {
      pane.Keys("C-z");
    } else {
      ASSERT_EQ(kill(pid, SIGTSTP), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return pane.Row(8).find("Stopped") != std::string::npos; }))
        << pane.Row(8);
    EXPECT_EQ(ProcessState(pid), 'T');
    EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
    const std::string during = pane.StateDir() + "/during";
    pane.Command("stty -g > " + e2e::ShellQuote(during));
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(during).empty(); }));
    EXPECT_EQ(ReadFile(during), pane.ModeBefore());

    pane.Command("fg");
    EXPECT_TRUE(WaitFor([&] { return pane.Rows() == screen && pane.Cursor() == cursor; }))
        << pane.Row(8) << "|" << pane.Row(9) << "|" << pane.Row(10);
    EXPECT_NE(pane.Mode(), pane.ModeBefore());
    pane.Type("ter.txt");
    pane.Keys("Enter");
    EXPECT_TRUE(WaitFor([&] { return pane.Row(8) == "Enter output filename: LETTER.HW"; }));
    EXPECT_EQ(pane.Row(7), "Reading from text file LETTER.TXT");
    pane.Keys("Escape");
    EXPECT_EQ(pane.Status(), 0);
    EXPECT_EQ(pane.ModeAfter(), pane.ModeBefore());
  }
}

// SIGCONT from anywhere, here after a SIGSTOP the program cannot see: raw mode again, and the
// whole screen drawn anew over what was written meanwhile.
TEST_F(ProgramInTerminal, SigcontRedrawsTheScreen) {
  ProbePane pane(ProgramCommand({}), dir.path);
  ASSERT_TRUE(WaitFor([&] { return pane.Row(7) == "Enter input filename:"; }));
  pane.Type("let");
  ASSERT_TRUE(WaitFor([&] { return pane.Row(7) == "Enter input filename:  let"; }));
  const std::vector<std::string> screen = pane.Rows();
  const int pid = pane.CommandPid();
  ASSERT_GT(pid, 0);

  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'T'; }));
  // Meanwhile the terminal's mode is reset and text written over the screen.
  std::string mode = pane.ModeBefore();
  while (!mode.empty() && mode.back() == '\n') mode.pop_back();
  ASSERT_EQ(std::system(("stty -F " + e2e::ShellQuote(pane.Tty()) + " " + mode).c_str()), 0);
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
  pane.Keys("Enter");
  EXPECT_TRUE(WaitFor([&] { return pane.Row(7) == "Reading from text file LETTER.TXT"; }));
  pane.Keys("Escape");
  EXPECT_EQ(pane.Status(), 0);
  EXPECT_EQ(pane.ModeAfter(), pane.ModeBefore());
}

// Alt chords (Esc with a key right behind it) at every prompt: extended keys that the
// fields ignore, and no answer to the overwrite question; a lone Esc is still Esc.
TEST_F(ProgramInTerminal, AltChordsAtEveryPrompt) {
  e2e::WriteFile(dir / "LETTER.HW", "old\r\n");
  const auto before = e2e::Snapshot(dir.path);
  e2e::Tmux t(dir.path, {}, false);
  ASSERT_TRUE(t.WaitForRow(7, "Enter input filename:"));
  // The input field: Alt chords between the letters leave no trace.
  t.Keys({"M-a"});
  t.Type("let");
  t.Keys({"M-x", "M-1", "M-=", "M-Enter", "M-BSpace", "M-Left"});
  t.Type("ter.txt");
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(7) == "Enter input filename:  letter.txt"; }))
      << t.Row(7);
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
  EXPECT_EQ(e2e::Snapshot(dir.path), before);
}

// ---- Terminals of other sizes and kinds, and a long run suspended -------------------------

// The probe's steady clock stands still while the probe is suspended: from one look at it
// to the next it moves by no more than the time the test saw pass, less the time the test
// saw the probe stopped.
TEST_F(Terminal, SteadyClockLeavesOutTheTimeSuspended) {
  ProbePane pane(e2e::ShellQuote(kProbe), "", true);
  const int pid = pane.ProbePid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(pane.Settle(pid));
  long long first = -1, second = -1;
  const auto start = std::chrono::steady_clock::now();
  pane.Keys("t");
  ASSERT_TRUE(WaitFor([&] { return std::sscanf(pane.Row(8).c_str(), "CLOCK %lld", &first) == 1; }));
  pane.Keys("C-z");
  ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'T'; }));
  const auto stopped = std::chrono::steady_clock::now();
  // Stopped for a second and a half at least, as the test's own clock sees it.
  ASSERT_TRUE(WaitFor([&] { return std::chrono::steady_clock::now() - stopped > std::chrono::milliseconds(1500); }));
  ASSERT_EQ(ProcessState(pid), 'T');
  const auto resumed = std::chrono::steady_clock::now();
  pane.Command("fg");
  ASSERT_TRUE(WaitFor([&] { return pane.Row(1) == "CONSOLE PROBE"; }));
  pane.Keys("t");
  ASSERT_TRUE(WaitFor([&] {
    return std::sscanf(pane.Row(8).c_str(), "CLOCK %lld", &second) == 1 && second != first;
  }));
  const auto end = std::chrono::steady_clock::now();
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_LE(second - first, ms(end - start) - ms(resumed - stopped) + 1)
      << "the clock moved " << second - first << " ms";
  pane.Keys("q");
  EXPECT_EQ(pane.Status(), 0);
}

// A terminal too small when the program starts: the notice, keys typed meanwhile kept,
// and the dialogue once the terminal is large enough.
TEST_F(ProgramInTerminal, StartedOnATerminalTooSmallTheDialogueWaitsForItToFit) {
  e2e::WriteFile(dir / "LETTER.HW", "old\r\n");
  ProbePane pane("stty rows 20 cols 60; " + ProgramCommand({}), dir.path);
  ASSERT_TRUE(WaitFor([&] { return pane.Row(10) == std::string(20, ' ') + "Scrivlet needs 80x25"; }))
      << pane.Row(10);
  EXPECT_EQ(pane.Row(11), std::string(19, ' ') + "this terminal is 60x20");
  EXPECT_EQ(pane.Row(1), "");
  pane.Type("letter.txt");
  pane.Keys("Enter");
  ASSERT_TRUE(WaitFor([&] { return e2e::TerminalQueues(pane.Tty()).first == 0; }));
  EXPECT_EQ(pane.Row(10), std::string(20, ' ') + "Scrivlet needs 80x25");
  pane.Tmux("resize-window -t 0 -x 90 -y 30");
  EXPECT_TRUE(WaitFor([&] { return pane.Row(8) == "Enter output filename: LETTER.HW"; })) << pane.Row(8);
  EXPECT_EQ(pane.Row(1), std::string(35, ' ') + "Scrivlet");
  EXPECT_EQ(pane.Row(7), "Reading from text file LETTER.TXT");
  EXPECT_EQ(pane.Row(10), "");
  pane.Keys("Escape");
  EXPECT_EQ(pane.Status(), 0);
  EXPECT_EQ(e2e::ReadFile(dir / "LETTER.HW"), "old\r\n");
}

// A long run whose output goes into a pipe that the test drains a little at each look,
// so that the run lasts as long as the test needs it to. The input (16 MB) is more than
// the line loop reads ahead of its writes (its ring and the pipe), so it is still being
// read, and the progress reported, while the test looks.
class LongRun : public ProgramInTerminal {
 protected:
  static constexpr int kLines = 400000;
  const std::string line = "the staff baked a great cake, and more\r\n";  // "ff" -> one byte
  int pipe = -1;
  std::size_t drained = 0;
  void SetUp() override {
    ProgramInTerminal::SetUp();
    e2e::WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nff -200\r\n");
    std::string input;
    for (int i = 0; i < kLines; ++i) input += line;
    e2e::WriteFile(dir / "in.txt", input);
    ASSERT_EQ(mkfifo((dir / "out.pipe").c_str(), 0644), 0);
    pipe = open((dir / "out.pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
  }
  void TearDown() override {
    if (pipe >= 0) close(pipe);
  }
  // Takes a little of the output.
  void Drain() {
    char block[4096];
    const ssize_t n = read(pipe, block, sizeof block);
    if (n > 0) drained += static_cast<std::size_t>(n);
  }
  // Drains a little at each look until `done` holds.
  bool DrainUntil(const std::function<bool()>& done) {
    return WaitFor([&] {
      Drain();
      return done();
    });
  }
  // The rest of the output, to its end.
  void DrainAll() {
    fcntl(pipe, F_SETFL, 0);
    char block[65536];
    for (ssize_t n; (n = read(pipe, block, sizeof block)) > 0;) drained += static_cast<std::size_t>(n);
  }
  std::size_t OutputSize() const { return static_cast<std::size_t>(kLines) * (line.size() - 1); }
  static bool IsProgress(const std::string& row) { return row.rfind("IN.TXT  ", 0) == 0; }
};

// Shrunk below 80x25 during the run, the terminal shows the notice while the lines go on;
// grown back, the screen and its progress row are drawn again, nothing scrambled.
TEST_F(LongRun, ResizedBelowTheScreenAndBack) {
  ProbePane pane(ProgramCommand({"in.txt"}), dir.path);
  ASSERT_TRUE(WaitFor([&] { return pane.Row(8) == "Enter output filename: IN.HW"; }));
  pane.Type("out.pipe");
  pane.Keys("Enter");
  ASSERT_TRUE(DrainUntil([&] { return IsProgress(pane.Row(25)); })) << pane.Row(25);
  pane.Tmux("resize-window -t 0 -x 60 -y 20");
  ASSERT_TRUE(DrainUntil([&] { return pane.Row(10) == std::string(20, ' ') + "Scrivlet needs 80x25"; }))
      << pane.Row(10);
  const std::size_t before = drained;
  ASSERT_TRUE(DrainUntil([&] { return drained > before + 100000; }));  // the lines go on
  EXPECT_EQ(pane.Row(1), "");
  pane.Tmux("resize-window -t 0 -x 80 -y 25");
  ASSERT_TRUE(DrainUntil([&] {
    const std::vector<std::string> rows = pane.Rows();
    return rows[6] == "Reading from text file IN.TXT" && IsProgress(rows[24]);
  })) << pane.Row(7) << "|" << pane.Row(25);
  const std::vector<std::string> rows = pane.Rows();
  EXPECT_EQ(rows[0], std::string(35, ' ') + "Scrivlet");
  EXPECT_EQ(rows[7], "Enter output filename: OUT.PIPE");
  for (int row = 9; row <= 24; ++row) EXPECT_EQ(rows[row - 1], "") << row;
  DrainAll();
  EXPECT_EQ(pane.Status(), 0);
  EXPECT_EQ(drained, OutputSize());
  EXPECT_EQ(pane.Row(25), "");
}

// Ctrl+Z during the run: the progress row blanked before the shell takes the terminal;
// after fg the whole screen is drawn again while the lines go on, no key needed.
TEST_F(LongRun, SuspendedThenFgRedrawsTheWholeScreen) {
  ProbePane pane(ProgramCommand({"in.txt"}), dir.path, true);
  ASSERT_TRUE(WaitFor([&] { return pane.Row(8) == "Enter output filename: IN.HW"; }));
  pane.Type("out.pipe");
  pane.Keys("Enter");
  ASSERT_TRUE(DrainUntil([&] { return IsProgress(pane.Row(25)); })) << pane.Row(25);
  const std::vector<std::string> screen = pane.Rows();
  const int pid = pane.CommandPid();
  ASSERT_GT(pid, 0);
  pane.Keys("C-z");
  ASSERT_TRUE(DrainUntil([&] {
    for (const std::string& row : pane.Rows()) {
      if (row.find("Stopped") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(ProcessState(pid), 'T');
  EXPECT_EQ(pane.Row(25), "");
  EXPECT_EQ(pane.Row(7), "Reading from text file IN.TXT");
  pane.Command("fg");
  ASSERT_TRUE(DrainUntil([&] {
    const std::vector<std::string> rows = pane.Rows();
    for (int row = 1; row <= 24; ++row) {
      if (rows[row - 1] != screen[row - 1]) return false;
    }
    return IsProgress(rows[24]);
  })) << pane.Row(10) << "|" << pane.Row(11) << "|" << pane.Row(25);
  DrainAll();
  EXPECT_EQ(pane.Status(), 0);
  EXPECT_EQ(drained, OutputSize());
}

// A terminal that cannot place its cursor gets the dialogue as a plain transcript, its keys
// still read from it.
TEST_F(ProgramInTerminal, DumbTerminalGetsThePlainTranscript) {
  for (const std::string& term : {std::string("TERM=dumb"), std::string("env -u TERM")}) {
    SCOPED_TRACE(term);
    std::filesystem::remove(dir / "LETTER.HW");
    ProbePane pane(term + " " + ProgramCommand({}), dir.path);
    ASSERT_TRUE(WaitFor([&] { return pane.Row(6).rfind("Enter input filename:", 0) == 0; })) << pane.Row(6);
    EXPECT_EQ(pane.Row(1), "Scrivlet");
    EXPECT_EQ(pane.Row(4), "This program will selectively substitute letters in a text file,");
    for (const std::string& row : pane.Rows(true)) EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
    pane.Type("letter.txt");
    pane.Keys("Enter");
    ASSERT_TRUE(WaitFor([&] {
      for (const std::string& row : pane.Rows()) {
        if (row.find("Reading from text file LETTER.TXT") != std::string::npos) return true;
      }
      return false;
    }));
    pane.Keys("Enter");
    EXPECT_EQ(pane.Status(), 0);
    EXPECT_EQ(e2e::ReadFile(dir / "LETTER.HW"), kLetter);
    for (const std::string& row : pane.Rows(true)) EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
  }
}

}  // namespace
