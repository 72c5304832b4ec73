// Running the built program from tests: scripted runs with standard input and output
// redirected, and interactive runs inside tmux at 80x25.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

inline const std::string kBinary = SCRIVLET_BINARY;
// The clock of every run with a fixed clock: 2026-12-22 10:00:00 UTC in seconds since 1970,
// given to the program in SOURCE_DATE_EPOCH (the seed's time of day is 10:00:00.00).
inline const std::string kFixedEpoch = "1797933600";

// ---- Waiting -------------------------------------------------------------------------
// Every wait of a test waits for its event, polling, until one generous limit counted from
// the start of the test: a busy machine only makes a test slower, and a program that hangs
// still fails it in the end.
inline constexpr std::chrono::seconds kTestLimit{240};

inline std::chrono::steady_clock::time_point& TestStart() {
  static std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}

struct RestartTestClock : ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { TestStart() = std::chrono::steady_clock::now(); }
};
inline const bool kTestClockListening =
    (::testing::UnitTest::GetInstance()->listeners().Append(new RestartTestClock), true);

inline std::chrono::steady_clock::time_point TestDeadline() { return TestStart() + kTestLimit; }

// Polls until `done` holds; false once the test's limit has passed.
inline bool WaitUntil(const std::function<bool()>& done) {
  while (!done()) {
    if (std::chrono::steady_clock::now() > TestDeadline()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether process `pid` is blocked waiting for a key with no time limit (ppoll without a
// timeout: not the short wait after an Esc, not the pause of the error report).
inline bool WaitsForAKey(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fds, count, timeout;
  in >> number >> fds >> count >> timeout;
  return number == std::to_string(SYS_ppoll) && timeout == "0x0";
}


// The bytes still queued in a terminal: typed and not yet read by the program, and written
// by the program and not yet read by the terminal; -1 each when the terminal cannot be
// opened.
inline std::pair<int, int> TerminalQueues(const std::string& tty) {
  const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {-1, -1};
  int in = -1, out = -1;
  if (ioctl(fd, TIOCINQ, &in) != 0) in = -1;
  if (ioctl(fd, TIOCOUTQ, &out) != 0) out = -1;
  close(fd);
  return {in, out};
}

// A fresh directory under /tmp, removed with everything in it at the end.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/scrivlet-e2e-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The state letter of a process (R, S, T, ...), 0 when there is none.
inline char ProcessState(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// True when `signo` waits to be delivered to the process (it is stopped, say).
inline bool SignalPending(int pid, int signo) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
    if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (signo - 1))) return true;
  }
  return false;
}

// Every entry of a directory tree with its content ("<dir>" for directories, "->target"
// for symbolic links): compare two of them to show that nothing was created or changed.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      entries[name] = "->" + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "<dir>";
    } else {
      entries[name] = ReadFile(entry.path().string());
    }
  }
  return entries;
}

// The new file beside it that the output `name` in `dir` is being written to while the run
// writes it ("" when there is none).
inline std::filesystem::path OutputBeingWritten(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("." + name + ".scrivlet-", 0) == 0) return it->path();
  }
  return {};
}

// True once some of the output `name` in `dir` has been written.
inline bool WritingOutput(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  const std::filesystem::path temporary = OutputBeingWritten(dir, name);
  return !temporary.empty() && std::filesystem::file_size(temporary, ec) > 0 && !ec;
}

inline bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool HaveTmux() {
  static const bool have = HaveProgram("tmux");
  return have;
}

// The command line of a run: the program with SOURCE_DATE_EPOCH at kFixedEpoch when
// `fixedClock`, and without it (the real clock) otherwise, then the arguments.
inline std::vector<std::string> CommandLine(const std::vector<std::string>& args,
                                            bool fixedClock) {
  std::vector<std::string> argv{"env"};
  if (fixedClock) {
    argv.push_back("SOURCE_DATE_EPOCH=" + kFixedEpoch);
  } else {
    argv.insert(argv.end(), {"-u", "SOURCE_DATE_EPOCH"});
  }
  argv.push_back(kBinary);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

struct ScriptedRun {
  int status = -1;       // exit status; 128 + the signal when a signal ended it
  std::string out;       // standard output
  std::string err;       // standard error
  bool timedOut = false; // killed at the test's limit
};

struct ScriptedOptions {
  bool fixedClock = true;
};

inline std::string ReadAll(int fd) {
  std::string bytes;
  lseek(fd, 0, SEEK_SET);
  char block[65536];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) bytes.append(block, n);
  return bytes;
}

// Runs the program in `dir` with `keys` as its standard input and its standard output and
// error captured, and waits for its end (killing it at the test's limit).
inline ScriptedRun RunScripted(const std::string& keys, const std::vector<std::string>& args,
                               const std::string& dir, const ScriptedOptions& options = {}) {
  ScriptedRun run;
  const int in = memfd_create("keys", 0), out = memfd_create("out", 0),
            err = memfd_create("err", 0);
  if (write(in, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return run;
  lseek(in, 0, SEEK_SET);
  const std::vector<std::string> command = CommandLine(args, options.fixedClock);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0) _exit(125);
    setenv("LANG", "C.UTF-8", 1);
    setenv("TZ", "UTC", 1);
    unsetenv("LC_ALL");
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  if (!WaitUntil([&] { return waitpid(pid, &wstatus, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    run.timedOut = true;
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  close(in);
  close(out);
  close(err);
  return run;
}

inline std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command and returns its standard output.
inline std::string Capture(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char block[4096];
    for (size_t n; (n = fread(block, 1, sizeof block, pipe)) > 0;) text.append(block, n);
    pclose(pipe);
  }
  return text;
}

// The program in a tmux pane of 80x25 on its own server. The pane stays after the
// program ends, so its last screen and exit status can be read.
class Tmux {
 public:
  Tmux(const std::string& dir, const std::vector<std::string>& args, bool fixedClock = true) {
    static std::atomic<int> counter{0};
    socket_ = "scrivlet-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // The shell in the pane waits for the program and keeps its status in a file outside
    // `dir`: tmux itself does not always collect the status of a pane's process at once.
    statusFile_ = state_ / "status";
    std::string command;
    for (const auto& word : CommandLine(args, fixedClock)) command += ShellQuote(word) + " ";
    command += "; echo $? >" + ShellQuote(statusFile_ + ".part") + " && mv " +
               ShellQuote(statusFile_ + ".part") + " " + ShellQuote(statusFile_);
    Tmux::Run("start-server \\; set -g status off \\; set -g remain-on-exit on"
              " \\; set -g remain-on-exit-format '' \\; set -g default-shell /bin/sh"
              " \\; new-session -d -x 80 -y 25 -c " +
              ShellQuote(dir) + " -e LANG=C.UTF-8 -e TZ=UTC " + ShellQuote(command));
  }
  ~Tmux() { Run("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Runs one tmux command on this server and returns its output.
  std::string Run(const std::string& arguments) const {
    return Capture("tmux -u -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null");
  }

  // Keys by their tmux names (Enter, Escape, Left, BSpace, C-z, ...).
  void Keys(const std::vector<std::string>& names) const {
    std::string command = "send-keys -t 0";
    for (const auto& name : names) command += " " + ShellQuote(name);
    Run(command);
  }
  // Text typed literally.
  void Type(const std::string& text) const { Run("send-keys -t 0 -l " + ShellQuote(text)); }

  // The 25 rows of the pane, as UTF-8, trailing blanks removed.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    std::istringstream lines(Run("capture-pane -p -t 0"));
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    rows.resize(25);
    return rows;
  }
  std::string Row(int row) const { return Rows()[row - 1]; }

  // One letter per cell of a row: 'R' where it is shown in reverse video, '.' elsewhere.
  std::string Reverse(int row) const {
    std::vector<std::string> lines;
    std::istringstream text(Run("capture-pane -p -e -t 0"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    lines.resize(25);
    std::string cells;
    bool reverse = false;
    const std::string& line = lines[row - 1];
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        std::size_t end = line.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
        if (end == std::string::npos) break;
        if (line[end] == 'm') reverse = SgrReverse(line.substr(i + 2, end - i - 2), reverse);
        i = end + 1;
        continue;
      }
      const auto lead = static_cast<unsigned char>(line[i]);
      i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      cells += reverse ? 'R' : '.';
    }
    cells.resize(80, '.');
    return cells;
  }

  // The cursor as 1-based row and column.
  std::pair<int, int> Cursor() const {
    int x = 0, y = 0;
    std::sscanf(Run("display -p -t 0 '#{cursor_x},#{cursor_y}'").c_str(), "%d,%d", &x, &y);
    return {y + 1, x + 1};
  }

  // Polls until `done` holds; false once the test's limit has passed.
  bool WaitFor(const std::function<bool()>& done) const { return WaitUntil(done); }
  // Waits until `text` stands in the row.
  bool WaitForRow(int row, const std::string& text) const {
    return WaitFor([&] { return Row(row).find(text) != std::string::npos; });
  }
  // Whether the program waits for a key, every key sent has been read by it, and everything
  // it wrote has been read by the terminal: the pane then shows the screen the key waits on.
  bool WaitsForAKey() const {
    const int pid = Pid();
    if (pid <= 0 || !e2e::WaitsForAKey(pid)) return false;
    const auto [in, out] = TerminalQueues(Tty());
    return in <= 0 && out <= 0;
  }
  // Waits until the program waits for a key (false when it ends first, or at the limit).
  bool Settle() const { return WaitFor([&] { return WaitsForAKey() || Ended(); }) && !Ended(); }

  bool Ended() const { return !ReadFile(statusFile_).empty(); }
  // Waits for the program to end and gives its exit status, 128 + n after signal n (-1
  // when it does not end by the test's limit).
  // The pane shows everything the program wrote by then.
  int ExitStatus() const {
    if (!WaitFor([&] { return Ended() && TerminalQueues(Tty()).second <= 0; })) return -1;
    return std::atoi(ReadFile(statusFile_).c_str());
  }
  // The terminal of the pane (asked once: it stays the pane's).
  std::string Tty() const {
    if (tty_.empty()) {
      tty_ = Run("display -p -t 0 '#{pane_tty}'");
      while (!tty_.empty() && tty_.back() == '\n') tty_.pop_back();
    }
    return tty_;
  }
  // The process id of the program: the child of the pane's shell (0 while there is none).
  int Pid() const {
    if (shell_ <= 0) shell_ = std::atoi(Run("display -p -t 0 '#{pane_pid}'").c_str());
    return std::atoi(ReadFile("/proc/" + std::to_string(shell_) + "/task/" + std::to_string(shell_) +
                              "/children").c_str());
  }

 private:
  mutable std::string tty_;  // the pane's terminal, once asked
  mutable int shell_ = 0;    // the pane's shell, once asked
  static bool SgrReverse(const std::string& parameters, bool reverse) {
    std::vector<int> values;
    std::istringstream list(parameters);
    for (std::string value; std::getline(list, value, ';');) values.push_back(std::atoi(value.c_str()));
    if (values.empty()) values.push_back(0);
    for (std::size_t k = 0; k < values.size(); ++k) {
      const int v = values[k];
      if (v == 0) reverse = false;
      if (v == 7) reverse = true;
      if (v == 27) reverse = false;
      if (v == 38 || v == 48 || v == 58) k += (k + 1 < values.size() && values[k + 1] == 5) ? 2 : 4;
    }
    return reverse;
  }

  TempDir state_;
  std::string statusFile_;
  std::string socket_;
};

}  // namespace e2e
