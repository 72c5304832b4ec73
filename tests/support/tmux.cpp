/*
 * Runs a shell command in a private tmux server and reads its terminal back through tmux. Run
 * names the server by the socket the constructor chose; keys go out as send-keys and the screen
 * comes back as capture-pane. The shell around the command leaves files in the state directory.
 * The file status marks the end and is moved into place last, so whoever sees it also finds the
 * mode saved after the command. With job control ExitStatus types those closing steps, so Ended
 * stays false until then.
 */
#include "support/tmux.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/proc.h"
#include "support/process.h"
#include "support/waiting.h"

namespace {

// Whether an SGR sequence's parameters leave the text in reverse video, from `reverse`.
bool SgrReverse(const std::string& parameters, bool reverse) {
  std::vector<int> values;
  std::istringstream list(parameters);
  for (std::string value; std::getline(list, value, ';');) values.push_back(std::atoi(value.c_str()));
  // An empty list, as in ESC [ m, counts as a single 0 and resets the attributes.
  if (values.empty()) values.push_back(0);
  for (std::size_t k = 0; k < values.size(); ++k) {
    const int v = values[k];
    if (v == 0) reverse = false;
    if (v == 7) reverse = true;
    if (v == 27) reverse = false;
    // Extended colours carry operands that must not be read as attributes: 38;5;7 skips two
    // values, so its 7 does not turn reverse on, and 38;2;r;g;b skips four.
    if (v == 38 || v == 48 || v == 58) k += (k + 1 < values.size() && values[k + 1] == 5) ? 2 : 4;
  }
  return reverse;
}

// The script a pane without job control runs: the command between two looks at the
// terminal's mode, its status, and then the pane kept open until the server is killed. The
// script outlives Ctrl+C and Ctrl+\ that the terminal sends the command and it alike (a
// trap that runs something leaves the command the default action). The command runs in a
// subshell that becomes its last program, with standard error on the pane; the script's
// own messages ("Terminated") go nowhere.
std::string PaneScript(const std::string& command, const std::string& state, bool markEnd) {
  const std::string at = ShellQuote(state) + "/";
  // Descriptor 3 keeps the pane's standard error while the script's own goes to /dev/null; the
  // subshell takes it back and closes the spare before the command runs.
  return "exec 3>&2 2>/dev/null\n"
         "ulimit -c 0\n"
         "trap : INT QUIT\n"
         "stty -g > " +
         at +
         "before\n"
         "( exec 2>&3 3>&-\n" +
         command +
         "\n)\n"
         "echo $? > " +
         at +
         "status.tmp\n"
         "stty -g > " +
         at + "after\n" + (markEnd ? "printf AFTER\n" : "") + "mv " + at + "status.tmp " + at +
         "status\n"
         "exec sleep 2147483647\n";
}

}  // namespace

bool HaveTmux() {
  static const bool have = HaveProgram("tmux");
  return have;
}

TmuxPane::TmuxPane(const std::string& command, const PaneOptions& options) : jobControl_(options.jobControl) {
  static std::atomic<int> counter{0};
  // The process id separates test programs running side by side, the counter the panes within one
  // of them.
  socket_ = "scrivlet-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  const std::string dir = ShellQuote(options.dir.empty() ? state_.path : options.dir);
  // The options are set ahead of new-session so that they already hold for its pane; with the
  // status line off, all 25 rows belong to the pane.
  const std::string server =
      "start-server \\; set -g status off \\; set -g remain-on-exit on \\; set -g remain-on-exit-format ''"
      " \\; set -g default-shell /bin/sh \\; new-session -d -x 80 -y 25 -c " +
      dir + " -e LANG=C.UTF-8 -e TZ=UTC ";
  if (options.jobControl) {
    Run(server + "'ulimit -c 0; exec env -u ENV sh -i'");
    Command("stty -g > " + ShellQuote(state_ / "before"));
    // The mode has to be on disk before the command is typed, because the command may change it.
    WaitFor([&] { return !ModeBefore().empty(); });
    Command(command);
    return;
  }
  WriteFile(state_ / "run.sh", PaneScript(command, state_.path, options.markEnd));
  // Quoted twice, for the shell that starts tmux and for the one in the pane. The exec makes the
  // script's shell the pane's own process, so that Pid finds the command as its child.
  Run(server + ShellQuote("exec sh " + ShellQuote(state_ / "run.sh")));
}

// The script sleeps on after the command, so the server is killed here, before the members go and
// the state directory with them.
TmuxPane::~TmuxPane() { Run("kill-server"); }

std::string TmuxPane::Run(const std::string& arguments) const {
  return Capture("tmux -u -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null");
}

void TmuxPane::Keys(const std::vector<std::string>& names) const {
  std::string command = "send-keys -t 0";
  for (const auto& name : names) command += " " + ShellQuote(name);
  Run(command);
}

// With -l a text such as Enter is typed as five letters, not pressed as a key.
void TmuxPane::Type(const std::string& text) const { Run("send-keys -t 0 -l " + ShellQuote(text)); }

void TmuxPane::Command(const std::string& line) const {
  Type(line);
  Keys({"Enter"});
}

std::vector<std::string> TmuxPane::Rows(bool escapes) const {
  std::vector<std::string> rows;
  std::istringstream lines(Run(escapes ? "capture-pane -p -e -t 0" : "capture-pane -p -t 0"));
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // Filled up to 25 even when tmux gives nothing, so that rows 1 to 25 can be indexed.
  rows.resize(25);
  return rows;
}

std::string TmuxPane::Row(int row) const { return Rows()[row - 1]; }

std::string TmuxPane::Reverse(int row) const {
  const std::string line = Rows(true)[row - 1];
  std::string cells;
  bool reverse = false;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t end = line.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      if (line[end] == 'm') reverse = SgrReverse(line.substr(i + 2, end - i - 2), reverse);
      i = end + 1;
      continue;
    }
    const auto lead = static_cast<unsigned char>(line[i]);
    // The lead byte tells the length of the UTF-8 character: 0xE2 skips three bytes. Each
    // character counts as one cell, whatever its width.
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    cells += reverse ? 'R' : '.';
  }
  cells.resize(80, '.');
  return cells;
}

std::pair<int, int> TmuxPane::Cursor() const {
  int x = -1, y = -1;
  std::sscanf(Run("display -p -t 0 '#{cursor_x},#{cursor_y}'").c_str(), "%d,%d", &x, &y);
  // tmux counts from 0. A failed query leaves both at -1 and so gives row 0, column 0.
  return {y + 1, x + 1};
}

std::string TmuxPane::Display(const std::string& format) const {
  std::string value = Run("display -p -t 0 " + ShellQuote(format));
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

bool TmuxPane::WaitFor(const std::function<bool()>& done) const { return WaitUntil(done); }

bool TmuxPane::WaitForRow(int row, const std::string& text) const {
  return WaitFor([&] { return Row(row).find(text) != std::string::npos; });
}

bool TmuxPane::WaitsForAKey() const {
  const pid_t pid = Pid();
  if (pid <= 0 || !::WaitsForAKey(pid)) return false;
  // A process blocked on its read is not enough: keys or output may still be on their way through
  // the terminal.
  const auto [in, out] = TerminalQueues(Tty());
  return in <= 0 && out <= 0;
}

bool TmuxPane::Settle() const {
  // An end also stops the polling, so a command that dies early does not use up the limit; the
  // second look turns that case into false.
  return WaitFor([&] { return WaitsForAKey() || Ended(); }) && !Ended();
}

bool TmuxPane::Ended() const { return !ReadFile(state_ / "status").empty(); }

int TmuxPane::ExitStatus() const {
  if (jobControl_ && !Ended()) {
    // The shell takes the command's status once it has ended; the steps after it are typed.
    const pid_t pid = Pid();
    // Signal 0 only probes. An ended child still exists until the shell collects it, so once the
    // probe fails the shell has its status for $?.
    if (pid > 0 && !WaitFor([&] { return kill(pid, 0) != 0; })) return -1;
    const std::string at = ShellQuote(state_.path) + "/";
    Command("echo $? > " + at + "status.tmp; stty -g > " + at + "after; mv " + at + "status.tmp " + at + "status");
  }
  if (!WaitFor([&] { return Ended() && TerminalQueues(Tty()).second <= 0; })) return -1;
  return std::atoi(ReadFile(state_ / "status").c_str());
}

const std::string& TmuxPane::Tty() const {
  if (tty_.empty()) tty_ = Display("#{pane_tty}");
  return tty_;
}

pid_t TmuxPane::Pid() const {
  // An empty answer is not kept, so the next call asks again. The child is looked up at every
  // call.
  if (shell_ <= 0) shell_ = static_cast<pid_t>(std::atoi(Display("#{pane_pid}").c_str()));
  return shell_ > 0 ? ChildOf(shell_) : 0;
}

std::string TmuxPane::Mode() const { return Capture("stty -g -F " + ShellQuote(Tty())); }
