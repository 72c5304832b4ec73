// The whole program against faults of the file system, of the rules file and of the run:
// each ends with its message and status, never with a crash, a hang or a damaged file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/traced_run.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program is built as the tests are: a sanitized one (AddressSanitizer or
// ThreadSanitizer) takes more time, memory and address space.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SCRIVLET_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCRIVLET_SANITIZED 1
#endif
#ifdef SCRIVLET_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace {

constexpr uid_t kNobody = 65534;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// How a run of the program ended.
struct Outcome {
  bool timedOut = false;
  bool signaled = false;
  int signal = 0;
  int status = -1;
  std::string out;      // standard output
  long maxRssKb = 0;    // peak resident memory of the run
};

std::string Describe(const Outcome& o) {
  std::string text = o.timedOut ? "timed out" : o.signaled ? "killed by signal " + std::to_string(o.signal)
                                                           : "status " + std::to_string(o.status);
  return text + "; stdout: '" + o.out + "'";
}

// Waits for `pid` to end; kills it at the test's limit.
Outcome Reap(pid_t pid) {
  Outcome outcome;
  int wstatus = 0;
  rusage usage{};
  if (!e2e::WaitUntil([&] { return wait4(pid, &wstatus, WNOHANG, &usage) == pid; })) {
    outcome.timedOut = true;
    kill(pid, SIGKILL);
    wait4(pid, &wstatus, 0, &usage);
  }
  outcome.maxRssKb = usage.ru_maxrss;
  if (WIFSIGNALED(wstatus)) {
    outcome.signaled = true;
    outcome.signal = WTERMSIG(wstatus);
  } else if (WIFEXITED(wstatus)) {
    outcome.status = WEXITSTATUS(wstatus);
  }
  return outcome;
}

// Drops to the unprivileged user in a child; false when that is not possible.
bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// Skips a test whose files need more room than /tmp has.
#define REQUIRE_ROOM(bytes)                                                          \
  do {                                                                               \
    const auto room = fs::space("/tmp").available;                                   \
    if (room < (bytes)) GTEST_SKIP() << "/tmp has only " << (room >> 20) << " MiB free"; \
  } while (0)

bool CanBecomeNobody() {
  if (geteuid() != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) _exit(BecomeNobody() && setuid(0) != 0 ? 0 : 1);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

// A scratch root holding a copy of the program, the run's directory `dir`, its keys and
// its captured standard output.
class Faults : public ::testing::Test {
 protected:
  fs::path root, dir, program;

  void SetUp() override {
    char pattern[] = "/tmp/scrivlet-faults.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    chmod(root.c_str(), 0755);
    dir = root / "run";
    fs::create_directory(dir);
    // A copy every user can run, wherever the build tree lies.
    program = root / "scrivlet";
    fs::copy_file(SCRIVLET_BINARY, program);
    chmod(program.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
  }

  // Hands the run's directory to the unprivileged user.
  void GiveDirToNobody() {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
  }

  // One scripted run: keys from a file, standard output to a file, or to a pipe whose
  // reader has already gone.
  Outcome Run(const std::vector<std::string>& args, const std::string& keys,
              bool asNobody = false, bool stdoutGone = false) {
    WriteFile(root / "keys", keys);
    const fs::path outPath = root / "stdout";
    int gone[2] = {-1, -1};
    if (stdoutGone && pipe(gone) != 0) return {};
    if (stdoutGone) close(gone[0]);
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open((root / "keys").c_str(), O_RDONLY);
      const int out = stdoutGone ? gone[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err = open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(125);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (asNobody && !BecomeNobody()) _exit(126);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (stdoutGone) close(gone[1]);
    Outcome outcome = Reap(pid);
    if (!stdoutGone) outcome.out = ReadFile(outPath);
    return outcome;
  }
};

// The error report of the run-time error stop with `message`.
bool Reports(const Outcome& o, const std::string& message) {
  return o.out.find(message + " in module SCRIVLET at address ") != std::string::npos;
}

constexpr const char* kRules =
    "[LIGATURES]\r\nff -200\r\n[EQUIVALENCES]\r\ne 130 136\r\n[PREFERENCES]\r\n2th 116 -104\r\n";
constexpr const char* kInput = "keep this text\r\nand this line\r\n";

// A failure of the file system: the run stops with its message and status 1, and the input
// and every file it did not create are left as they were.
struct FileFault {
  const char* name;
  std::function<void(const fs::path& dir)> setup;  // besides scrivlet.ini and in.txt
  std::vector<std::string> args;
  const char* keys;
  const char* message;
  bool asNobody = false;
};

void PrintTo(const FileFault& c, std::ostream* out) { *out << c.name; }

class FileFaults : public Faults, public ::testing::WithParamInterface<FileFault> {};

TEST_P(FileFaults, StopWithTheirMessageAndKeepTheFiles) {
  const FileFault& c = GetParam();
  WriteFile(dir / "scrivlet.ini", kRules);
  WriteFile(dir / "in.txt", kInput);
  c.setup(dir);
  std::vector<std::pair<fs::path, std::string>> before;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) before.emplace_back(entry.path(), ReadFile(entry.path()));
  }
  if (c.asNobody) {
    if (!CanBecomeNobody()) GTEST_SKIP() << "cannot run as an unprivileged user (needs root and setuid)";
    GiveDirToNobody();
  }
  const Outcome o = Run(c.args, c.keys, c.asNobody);
  ASSERT_FALSE(o.timedOut || o.signaled) << Describe(o);
  EXPECT_EQ(o.status, 1) << Describe(o);
  EXPECT_TRUE(Reports(o, c.message)) << Describe(o);
  for (const auto& [path, content] : before) EXPECT_EQ(ReadFile(path), content) << path;
}

auto Nothing = [](const fs::path&) {};

INSTANTIATE_TEST_SUITE_P(
    Table, FileFaults,
    ::testing::Values(
        FileFault{"OutputOnFullDevice", Nothing, {"in.txt"}, "/dev/full\r", "Disk full"},
        FileFault{"OutputOnFullDeviceDuringTheRun",
                  [](const fs::path& d) {
                    std::string big;
                    while (big.size() < 300000) big += "a line of the large input\r\n";
                    WriteFile(d / "in.txt", big);
                  },
                  {"in.txt"}, "/dev/full\r", "Disk full"},
        FileFault{"ReadOnlyOutputAnsweredYes",
                  [](const fs::path& d) {
                    WriteFile(d / "out.txt", "old content\r\n");
                    chmod((d / "out.txt").c_str(), 0444);
                  },
                  {"in.txt"}, "out.txt\ry", "Path/File access error", true},
        FileFault{"OutputInAReadOnlyDirectory",
                  [](const fs::path& d) {
                    fs::create_directory(d / "locked");
                    chmod((d / "locked").c_str(), 0555);
                  },
                  {"in.txt"}, "locked/out.txt\r", "Path/File access error", true},
        FileFault{"InputWithoutReadAccess",
                  [](const fs::path& d) { chmod((d / "in.txt").c_str(), 0); },
                  {"in.txt"}, "\r", "Path/File access error", true},
        FileFault{"ControlFileIsADirectory",
                  [](const fs::path& d) {
                    fs::remove(d / "scrivlet.ini");
                    fs::create_directory(d / "scrivlet.ini");
                  },
                  {"in.txt"}, "\r", "Path/File access error"},
        FileFault{"DirectoryAsInput", [](const fs::path& d) { fs::create_directory(d / "sub"); },
                  {"sub"}, "\r", "Path/File access error"},
        FileFault{"DirectoryAsOutput", [](const fs::path& d) { fs::create_directory(d / "sub"); },
                  {"in.txt"}, "sub\ry", "Path/File access error"},
        FileFault{"InputInAMissingDirectory", Nothing, {"nodir/in.txt"}, "\r", "Path not found"},
        FileFault{"OutputInAMissingDirectory", Nothing, {"in.txt"}, "nodir/out.txt\r",
                  "Path not found"},
        FileFault{"OutputIsASymbolicLinkToTheInput",
                  [](const fs::path& d) { fs::create_symlink("in.txt", d / "link.txt"); },
                  {"in.txt"}, "link.txt\ry", "File already open"},
        FileFault{"OutputIsAHardLinkToTheInput",
                  [](const fs::path& d) { fs::create_hard_link(d / "in.txt", d / "link.txt"); },
                  {"in.txt"}, "link.txt\ry", "File already open"},
        FileFault{"OutputIsTheInputByAnotherPath", Nothing, {"in.txt"}, "./in.txt\ry",
                  "File already open"},
        FileFault{"SectionOfMoreThan32767Entries",
                  [](const fs::path& d) {
                    std::string ini = "[LIGATURES]\r\n";
                    for (int i = 0; i < 32768; ++i) ini += "ab 1\r\n";
                    WriteFile(d / "scrivlet.ini", ini);
                  },
                  {"in.txt"}, "\r", "Overflow"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Faults, InputOnlyACtrlZLeavesAnEmptyOutput) {
  WriteFile(dir / "scrivlet.ini", kRules);
  WriteFile(dir / "in.txt", "\x1a");
  const Outcome o = Run({"in.txt"}, "\r");
  EXPECT_EQ(o.status, 1) << Describe(o);
  EXPECT_TRUE(Reports(o, "Input past end of file")) << Describe(o);
  ASSERT_TRUE(fs::exists(dir / "IN.HW"));
  EXPECT_EQ(fs::file_size(dir / "IN.HW"), 0u);
}

TEST_F(Faults, SectionOf32767EntriesStillLoads) {
  std::string ini = "[LIGATURES]\r\n";
  for (int i = 0; i < 32767; ++i) ini += "xq 1\r\n";
  WriteFile(dir / "scrivlet.ini", ini + "[EQUIVALENCES]\r\n");
  WriteFile(dir / "in.txt", "abc\r\n");
  const Outcome o = Run({"in.txt"}, "\r");
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(ReadFile(dir / "IN.HW"), "abc\r\n");
}

// Standard output on a pipe nobody reads any more (the screen's reader has gone): the run
// goes on, and what it wrote before its error stop stays in the output file.
TEST_F(Faults, ScreenPipeGone) {
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nzz 300\r\n");
  std::string input;
  for (int i = 0; i < 1000; ++i) input += "abc\r\n";
  WriteFile(dir / "in.txt", input + "zz\r\n");
  const Outcome o = Run({"in.txt"}, "\r", false, true);
  ASSERT_FALSE(o.timedOut) << Describe(o);
  EXPECT_FALSE(o.signaled) << Describe(o);
  EXPECT_EQ(o.status, 1) << Describe(o);
  EXPECT_EQ(ReadFile(dir / "IN.HW"), input);
}

// The input removed after the presence probe and before the open: nothing outside the
// program can step in between, so the file layer is driven in-process by a helper.
TEST_F(Faults, InputRemovedBetweenProbeAndOpen) {
  const fs::path helper = fs::path(SCRIVLET_TOOLS_DIR) / "fault_probe";
  const std::string command = helper.string() + " remove-before-open " + dir.string() + " > " +
                              (root / "stdout").string() + " 2>&1";
  const int wstatus = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(wstatus)) << command;
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << ReadFile(root / "stdout");
  EXPECT_EQ(ReadFile(root / "stdout"), "File not found\n");
}

// Random control files: a loaded rule set and a finished run, a preference error, or the
// error stop with one of the program's messages. Never a crash or a hang.
TEST_F(Faults, RandomControlFiles) {
  const std::vector<std::string> messages{
      "Illegal function call", "Subscript out of range", "Overflow", "Type mismatch",
      "Input past end of file", "Out of memory", "Out of string space"};
  WriteFile(dir / "in.txt", "off the shelf, then the end\r\nanother line\r\n");
  // Pieces that make the loader's paths likely: headers, numbers of every form, blanks.
  const std::vector<std::string> pieces{
      "[LIGATURES]", "[EQUIVALENCES]", "[PREFERENCES]", "\r\n", "\n", "\r", " ", "  ", "\t",
      "&H", "&O", "&", "-", "+", ".", "E", "d", "%", "#", "!", "1", "2", "3", "9", ":", "0",
      "32767", "65535", "1E308", "1E309", "ff", "th", "e", "a", "x", "\x1a", "NUL"};
  for (int seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    std::string ini;
    while (ini.size() < 100000) {
      if (seed <= 2) {
        ini.push_back(static_cast<char>(random() % 256));
      } else {
        const std::string& piece = pieces[random() % pieces.size()];
        // A Ctrl-Z ends the file for the loader: keep them rare.
        if (piece == "\x1a" && random() % 50 != 0) continue;
        ini += piece == "NUL" ? std::string(1, '\0') : piece;
      }
    }
    WriteFile(dir / "scrivlet.ini", ini);
    std::error_code ignored;
    fs::remove(dir / "IN.HW", ignored);
    const Outcome o = Run({"in.txt"}, "\r\r\r\r");
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_FALSE(o.timedOut || o.signaled) << Describe(o);
    if (o.status == 0) {
      EXPECT_TRUE(fs::exists(dir / "IN.HW"));
      continue;
    }
    EXPECT_EQ(o.status, 1) << Describe(o);
    bool known = o.out.find("Error in preference ") != std::string::npos;
    for (const auto& m : messages) known = known || Reports(o, m);
    EXPECT_TRUE(known) << Describe(o);
  }
}

// One line of 200 MB (its line ends are LF alone): read whole and written unchanged, in
// memory of a few times the line (at most four); or, where the line does not fit, the stop for it.
TEST_F(Faults, HugeLineOfLineFeeds) {
  const std::size_t size = kSanitized ? (20u << 20) : (200u << 20);
  REQUIRE_ROOM(2 * size + (256u << 20));
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nqqq 1\r\n");
  {
    std::ofstream out(dir / "in.txt", std::ios::binary);
    std::string chunk;
    while (chunk.size() < (1u << 20)) chunk += "abc def ghi jkl\n";
    for (std::size_t n = 0; n < size; n += chunk.size()) out << chunk;
  }
  // Read by the rules of CR and CR LF: one line.
  const Outcome o = Run({"--line-ends=dos", "in.txt"}, "\r");
  ASSERT_FALSE(o.timedOut || o.signaled) << Describe(o);
  if (o.status == 1) {
    EXPECT_TRUE(Reports(o, "Out of string space") || Reports(o, "Out of memory")) << Describe(o);
    return;
  }
  EXPECT_EQ(o.status, 0) << Describe(o);
  ASSERT_EQ(fs::file_size(dir / "IN.HW"), size + 2);
  std::ifstream in(dir / "IN.HW", std::ios::binary);
  std::string head(24, '\0'), tail(2, '\0');
  in.read(head.data(), head.size());
  in.seekg(-2, std::ios::end);
  in.read(tail.data(), 2);
  EXPECT_EQ(head, "abc def ghi jkl\nabc def ");
  EXPECT_EQ(tail, "\r\n");
  if (!kSanitized) {
    EXPECT_LT(o.maxRssKb, static_cast<long>(4 * (size >> 10))) << "peak memory in KiB";
  }
}

// A run in a pseudo-terminal of 80x25, as at the console.
struct PtyRun {
  pid_t pid = -1;
  int master = -1;
  int slave = -1;  // kept open by the test, so the terminal's mode can be read at any time
  std::string screen;

  // Reads what the program writes until `text` has appeared (false at the test's limit).
  bool WaitFor(const std::string& text) {
    while (screen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > e2e::TestDeadline()) return false;
      Drain(20);
    }
    return true;
  }
  void Drain(int milliseconds) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, milliseconds) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) screen.append(buffer, static_cast<std::size_t>(n));
    }
  }
};

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// How a run in a pseudo-terminal is started.
struct PtyOptions {
  bool oneCore = false;                  // pinned to one processor: the line loop on one thread
  rlim_t fileSizeLimit = RLIM_INFINITY;  // the file size limit of the run (ulimit -f)
};

// Starts `program` with `args` in `dir` on a pseudo-terminal of 80x25 of its own, with the
// signals in their default actions and no core files; `before` is the terminal's mode as
// the program finds it.
void StartInPty(PtyRun& run, termios& before, const fs::path& program, const fs::path& dir,
                const std::vector<std::string>& args, const PtyOptions& options = {}) {
  winsize size{25, 80, 0, 0};
  ASSERT_EQ(openpty(&run.master, &run.slave, nullptr, nullptr, &size), 0);
  ASSERT_EQ(tcgetattr(run.slave, &before), 0);
  run.pid = fork();
  ASSERT_GE(run.pid, 0);
  if (run.pid == 0) {
    close(run.master);
    const int slave = dup(run.slave);
    if (slave < 0 || login_tty(slave) != 0 || chdir(dir.c_str()) != 0) _exit(125);
    close(run.slave);
    setenv("TERM", "xterm", 1);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (options.fileSizeLimit != RLIM_INFINITY) {
      const rlimit size{options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    if (options.oneCore) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(125);
    }
    for (int signo = 1; signo < NSIG; ++signo) signal(signo, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

// Waits for the run to end, reading what it writes meanwhile so that it is never held up
// by its terminal; kills it at the test's limit.
Outcome EndOf(PtyRun& run) {
  Outcome o;
  for (;;) {
    run.Drain(5);
    int wstatus = 0;
    if (waitpid(run.pid, &wstatus, WNOHANG) == run.pid) {
      o.signaled = WIFSIGNALED(wstatus);
      o.signal = o.signaled ? WTERMSIG(wstatus) : 0;
      o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > e2e::TestDeadline()) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, nullptr, 0);
      o.timedOut = true;
      break;
    }
  }
  run.Drain(5);
  o.out = run.screen;
  return o;
}

// True when the run ended by `signo`, or with the status that stands for it.
bool EndedBy(const Outcome& o, int signo) {
  return !o.timedOut && ((o.signaled && o.signal == signo) || o.status == 128 + signo);
}

// The regular files of a directory with their bytes.
std::map<fs::path, std::string> RegularFiles(const fs::path& dir) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path()] = ReadFile(entry.path());
  }
  return files;
}

struct SignalCase {
  const char* name;
  int signal;
  bool duringTransform;  // false: while the program waits for a key
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class StopSignals : public Faults, public ::testing::WithParamInterface<SignalCase> {};

// A stop signal ends the run at once: the terminal gets its mode back, the output written so
// far is flushed on whole lines, and the process ends by that signal.
TEST_P(StopSignals, RestoreTheTerminalAndFlushTheOutput) {
  const SignalCase& c = GetParam();
  const std::string line = "abcde\r\n";
  constexpr std::size_t kLines = 200000;
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nqqq 1\r\n");
  {
    std::ofstream out(dir / "in.txt", std::ios::binary);
    const std::size_t lines = c.duringTransform ? kLines : 1;
    std::string block;
    for (int i = 0; i < 10000; ++i) block += line;
    for (std::size_t n = 0; n < lines; n += 10000) out << block;
  }
  if (c.duringTransform) {
    // A run that cannot end before the signal, however fast the machine: after its lines
    // the input holds a terabyte of bytes 0 (a hole of the file), which the reader drops
    // one by one as the last line.
    std::error_code ec;
    fs::resize_file(dir / "in.txt", std::uintmax_t{1} << 40, ec);
    if (ec) GTEST_SKIP() << "the file system takes no sparse file of 1 TiB: " << ec.message();
  }
  const auto files = c.duringTransform ? decltype(RegularFiles(dir)){} : RegularFiles(dir);
  PtyRun run;
  termios before{};
  StartInPty(run, before, program, dir, {"in.txt"});

  // The output prompt, then the field's cursor shown: the program waits for a key.
  ASSERT_TRUE(run.WaitFor("filename:")) << run.screen;
  ASSERT_TRUE(run.WaitFor("\x1b[?25h")) << run.screen;
  if (c.duringTransform) {
    ASSERT_EQ(write(run.master, "\r", 1), 1);
    // Until the run ends, the output is written as a new file beside its name.
    while (!e2e::WritingOutput(dir, "IN.HW")) {
      ASSERT_LT(std::chrono::steady_clock::now(), e2e::TestDeadline()) << "no output appeared: " << run.screen;
      int wstatus = 0;
      ASSERT_NE(waitpid(run.pid, &wstatus, WNOHANG), run.pid)
          << "the run ended (status " << wstatus << ") before its output appeared: " << run.screen;
      run.Drain(1);
    }
  }
  ASSERT_EQ(kill(run.pid, c.signal), 0);
  const Outcome o = EndOf(run);
  ASSERT_FALSE(o.timedOut) << "the program did not end after the signal";
  termios after{};
  ASSERT_EQ(tcgetattr(run.slave, &after), 0);
  close(run.slave);
  close(run.master);

  EXPECT_TRUE((o.signaled && o.signal == c.signal) || o.status == 128 + c.signal)
      << (o.signaled ? "signal " + std::to_string(o.signal) : "status " + std::to_string(o.status));
  EXPECT_TRUE(SameMode(before, after)) << "the terminal mode was not restored";
  const std::size_t hidden = run.screen.rfind("\x1b[?25l");
  if (hidden != std::string::npos) {
    EXPECT_NE(run.screen.find("\x1b[?25h", hidden), std::string::npos) << "the cursor stays hidden";
  }
  if (c.duringTransform) {
    const std::string output = ReadFile(dir / "IN.HW");
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.size() % line.size(), 0u) << "the output ends inside a line";
    EXPECT_LE(output.size(), kLines * line.size());
    EXPECT_EQ(output.find_first_not_of("abcde\r\n"), std::string::npos);
  } else {
    EXPECT_FALSE(fs::exists(dir / "IN.HW"));
    EXPECT_EQ(RegularFiles(dir), files);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StopSignals,
                         ::testing::Values(SignalCase{"TermWhileWaiting", SIGTERM, false},
                                           SignalCase{"HupWhileWaiting", SIGHUP, false},
                                           SignalCase{"TermWhileTransforming", SIGTERM, true},
                                           SignalCase{"HupWhileTransforming", SIGHUP, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every other signal whose default action ends the process: the terminal restored first,
// the status of the signal, the files as they were; and the same during the line loop.
INSTANTIATE_TEST_SUITE_P(
    EverySignal, StopSignals,
    ::testing::Values(SignalCase{"IntWhileWaiting", SIGINT, false},
                      SignalCase{"QuitWhileWaiting", SIGQUIT, false},
                      SignalCase{"Usr1WhileWaiting", SIGUSR1, false},
                      SignalCase{"Usr2WhileWaiting", SIGUSR2, false},
                      SignalCase{"AlrmWhileWaiting", SIGALRM, false},
                      SignalCase{"VtalrmWhileWaiting", SIGVTALRM, false},
                      SignalCase{"ProfWhileWaiting", SIGPROF, false},
                      SignalCase{"XcpuWhileWaiting", SIGXCPU, false},
                      SignalCase{"IoWhileWaiting", SIGIO, false},
                      SignalCase{"PwrWhileWaiting", SIGPWR, false},
                      SignalCase{"RtminWhileWaiting", SIGRTMIN, false},
                      SignalCase{"RtmaxWhileWaiting", SIGRTMAX, false},
                      SignalCase{"IntWhileTransforming", SIGINT, true},
                      SignalCase{"Usr1WhileTransforming", SIGUSR1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Signals at every blocking call, the file size limit, closed standard streams -----

// True when a thread of `pid` sleeps in the system call `number` on `file`: an openat of a
// name whose last part is the file's, or a read or write on a descriptor open on it (from
// /proc/PID/task/TID/syscall, the call's number and arguments). No file: any call of
// that number.
bool WaitsOn(pid_t pid, long number, const fs::path& file) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
    const std::string stat = ReadFile(task.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close, 3, ") S") != 0) continue;
    std::istringstream call(ReadFile(task.path() / "syscall"));
    long nr = -1;
    unsigned long long args[2] = {0, 0};
    if (!(call >> nr) || nr != number || !(call >> std::hex >> args[0] >> args[1])) continue;
    if (file.empty()) return true;
    if (number == SYS_openat) {
      // The name the call was given, read from the process's memory.
      std::ifstream memory(proc + "/mem", std::ios::binary);
      memory.seekg(static_cast<std::streamoff>(args[1]));
      std::string name;
      std::getline(memory, name, '\0');
      if (fs::path(name).filename() == file.filename()) return true;
    } else {
      const fs::path open = fs::read_symlink(proc + "/fd/" + std::to_string(args[0]), ec);
      if (!ec && open == fs::canonical(file, ec)) return true;
    }
  }
  return false;
}

// Waits for `done`, reading the terminal meanwhile (false at the test's limit).
bool WaitWhileReading(PtyRun& run, const std::function<bool()>& done) {
  while (!done()) {
    if (std::chrono::steady_clock::now() > e2e::TestDeadline()) return false;
    run.Drain(2);
  }
  return true;
}

// A stop signal inside a line whose first parts are written already (a line longer than a
// chunk: its line ends are LF alone) ends the run at once, the output cut back to its last
// whole line. The line goes on into a terabyte hole of bytes 0, so only a stop inside it
// can end the run.
TEST_F(Faults, StopInsideALongLineCutsTheOutputBackToItsLastLine) {
  const std::string lines = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "abcde\r\n";
    return text;
  }();
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nqqq 1\r\n");
  {
    std::ofstream out(dir / "in.txt", std::ios::binary);
    out << lines;
    for (int i = 0; i < 1000000; ++i) out << "xyz\n";  // 4 MB of one line
  }
  std::error_code ec;
  fs::resize_file(dir / "in.txt", std::uintmax_t{1} << 40, ec);
  if (ec) GTEST_SKIP() << "the file system takes no sparse file of 1 TiB: " << ec.message();
  for (const bool oneCore : {true, false}) {
    SCOPED_TRACE(oneCore ? "one core" : "several cores");
    fs::remove(dir / "IN.HW", ec);
    PtyRun run;
    termios before{};
    StartInPty(run, before, program, dir, {"in.txt"}, {.oneCore = oneCore});
    ASSERT_TRUE(run.WaitFor("\x1b[?25h")) << run.screen;
    ASSERT_EQ(write(run.master, "\r", 1), 1);
    // Some of the long line is written: more than the lines before it.
    ASSERT_TRUE(WaitWhileReading(run, [&] {
      const fs::path written = e2e::OutputBeingWritten(dir, "IN.HW");
      return !written.empty() && fs::file_size(written, ec) > lines.size() && !ec;
    })) << "the long line was not begun";
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    const Outcome o = EndOf(run);
    close(run.slave);
    close(run.master);
    EXPECT_TRUE(EndedBy(o, SIGTERM)) << Describe(o);
    EXPECT_EQ(ReadFile(dir / "IN.HW"), lines);
  }
}

enum class Blocked { kOpeningAFifo, kWritingToAStalledPipe };

struct BlockedCase {
  const char* name;
  Blocked where;
  int signal;
  bool oneCore;
};

void PrintTo(const BlockedCase& c, std::ostream* out) { *out << c.name; }

class BlockedCalls : public Faults, public ::testing::WithParamInterface<BlockedCase> {};

// A stop signal ends a run blocked in a call that no one else will end: the open of a FIFO
// that has no reader, a write to a FIFO whose reader reads nothing. The terminal gets its
// mode back and the run ends by the signal; the input is as it was.
TEST_P(BlockedCalls, EndBySignal) {
  const BlockedCase& c = GetParam();
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nqqq 1\r\n");
  std::string input;
  while (input.size() < (1u << 20)) input += "a line of the input\r\n";
  WriteFile(dir / "in.txt", input);
  const fs::path fifo = dir / "out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const auto files = RegularFiles(dir);
  // The reader that never reads.
  int reader = -1;
  if (c.where == Blocked::kWritingToAStalledPipe) {
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
  }

  PtyRun run;
  termios before{};
  StartInPty(run, before, program, dir, {"in.txt"}, {.oneCore = c.oneCore});
  ASSERT_TRUE(run.WaitFor("\x1b[?25h")) << run.screen;  // the output prompt waits
  ASSERT_EQ(write(run.master, "out.fifo\r", 9), 9);
  if (c.where == Blocked::kOpeningAFifo) {
    EXPECT_TRUE(WaitWhileReading(run, [&] { return WaitsOn(run.pid, SYS_openat, fifo); }))
        << "the open did not wait";
  } else {
    EXPECT_TRUE(WaitWhileReading(run, [&] {
      int held = 0;
      return ioctl(reader, FIONREAD, &held) == 0 && held > 0 && WaitsOn(run.pid, SYS_write, fifo);
    })) << "the FIFO did not fill";
  }
  ASSERT_EQ(kill(run.pid, c.signal), 0);
  const Outcome o = EndOf(run);
  termios after{};
  ASSERT_EQ(tcgetattr(run.slave, &after), 0);
  close(run.slave);
  close(run.master);
  if (reader >= 0) close(reader);
  EXPECT_TRUE(EndedBy(o, c.signal)) << Describe(o);
  EXPECT_TRUE(SameMode(before, after)) << "the terminal mode was not restored";
  EXPECT_EQ(RegularFiles(dir), files);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlockedCalls,
    ::testing::Values(BlockedCase{"TermOpeningAFifo", Blocked::kOpeningAFifo, SIGTERM, false},
                      BlockedCase{"IntOpeningAFifo", Blocked::kOpeningAFifo, SIGINT, false},
                      BlockedCase{"HupOpeningAFifo", Blocked::kOpeningAFifo, SIGHUP, false},
                      BlockedCase{"TermWritingOnOneCore", Blocked::kWritingToAStalledPipe, SIGTERM, true},
                      BlockedCase{"IntWritingOnOneCore", Blocked::kWritingToAStalledPipe, SIGINT, true},
                      BlockedCase{"HupWritingOnOneCore", Blocked::kWritingToAStalledPipe, SIGHUP, true},
                      BlockedCase{"TermWritingOnSeveralCores", Blocked::kWritingToAStalledPipe, SIGTERM,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// The input side of the file layer, in-process: the open of a FIFO that no one writes, and
// a read from one whose writer writes nothing, end at a stop signal.
TEST_F(Faults, StopSignalEndsAWaitForAFifo) {
  const fs::path helper = fs::path(SCRIVLET_TOOLS_DIR) / "fault_probe";
  const fs::path fifo = dir / "in.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const char* what : {"open-fifo", "read-fifo"}) {
    SCOPED_TRACE(what);
    const bool read = std::string(what) == "read-fifo";
    // A writer that writes nothing, for the read.
    const int writer = read ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
    const fs::path outPath = root / "stdout";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (out < 0) _exit(125);
      dup2(out, 1);
      execl(helper.c_str(), helper.c_str(), what, fifo.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const long call = read ? SYS_read : SYS_openat;
    e2e::WaitUntil([&] { return WaitsOn(pid, call, fifo); });
    EXPECT_TRUE(WaitsOn(pid, call, fifo)) << "the probe did not wait";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const Outcome o = Reap(pid);
    if (writer >= 0) close(writer);
    EXPECT_FALSE(o.timedOut || o.signaled) << Describe(o);
    EXPECT_EQ(o.status, 0) << Describe(o);
    EXPECT_EQ(ReadFile(outPath), "signal " + std::to_string(SIGTERM) + "\n");
  }
}

// Going on after a stop, and a resize, wake the wait for redirected keys only for a moment:
// the run sleeps in it again, and ends when the keys run out.
TEST_F(Faults, ContinueAndResizeLeaveTheWaitForKeysAsleep) {
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nqqq 1\r\n");
  WriteFile(dir / "in.txt", kInput);
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = open((root / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || chdir(dir.c_str()) != 0) _exit(125);
    dup2(keys[0], 0);
    dup2(out, 1);
    execl(program.c_str(), program.c_str(), "in.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(keys[0]);
  auto asleep = [&] { return e2e::WaitUntil([&] { return WaitsOn(pid, SYS_ppoll, {}); }); };
  // Whether `signo` still waits to be taken by the process.
  auto pending = [&](int signo) { return e2e::SignalPending(pid, signo); };
  EXPECT_TRUE(asleep());
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_EQ(kill(pid, SIGWINCH), 0);
  e2e::WaitUntil([&] { return !pending(SIGCONT) && !pending(SIGWINCH); });
  EXPECT_TRUE(asleep()) << "the wait for keys does not sleep again";
  close(keys[1]);
  const Outcome o = Reap(pid);
  EXPECT_FALSE(o.timedOut || o.signaled) << Describe(o);
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(fs::exists(dir / "IN.HW"));
}

// Under a file size limit (ulimit -f) a write past it fails with "Disk full", on one core
// and on several alike: SIGXFSZ ends nothing, and the terminal gets its mode back.
TEST_F(Faults, FileSizeLimitGivesDiskFull) {
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nqqq 1\r\n");
  std::string input;
  while (input.size() < (4u << 20)) input += "a line of the input\r\n";
  WriteFile(dir / "in.txt", input);
  constexpr rlim_t kLimit = 256 * 1024;
  for (const bool oneCore : {true, false}) {
    SCOPED_TRACE(oneCore ? "one core" : "several cores");
    std::error_code ignored;
    fs::remove(dir / "IN.HW", ignored);
    PtyRun run;
    termios before{};
    StartInPty(run, before, program, dir, {"in.txt"}, {.oneCore = oneCore, .fileSizeLimit = kLimit});
    ASSERT_TRUE(run.WaitFor("\x1b[?25h")) << run.screen;
    ASSERT_EQ(write(run.master, "\r", 1), 1);
    EXPECT_TRUE(run.WaitFor("Hit any key to return to system")) << run.screen;
    // Keys typed during the report's short pause are dropped: a key until one answers.
    int wstatus = 0;
    ASSERT_TRUE(WaitWhileReading(run, [&] {
      if (write(run.master, "k", 1) != 1) return true;
      std::this_thread::sleep_for(20ms);
      return waitpid(run.pid, &wstatus, WNOHANG) == run.pid;
    })) << "the report waits on";
    Outcome o;
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    o.signaled = WIFSIGNALED(wstatus);
    run.Drain(5);
    o.out = run.screen;
    termios after{};
    ASSERT_EQ(tcgetattr(run.slave, &after), 0);
    close(run.slave);
    close(run.master);
    ASSERT_FALSE(o.timedOut || o.signaled) << Describe(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Reports(o, "Disk full")) << o.out;
    EXPECT_TRUE(SameMode(before, after)) << "the terminal mode was not restored";
    EXPECT_EQ(ReadFile(dir / "in.txt"), input);
    // What was written is the start of the output, within the limit.
    const std::string output = ReadFile(dir / "IN.HW");
    EXPECT_LE(output.size(), kLimit);
    EXPECT_EQ(input.compare(0, output.size(), output), 0);
  }
}

// A closed standard descriptor is opened on /dev/null before any file is: the first file
// opened cannot take its number, so an input's bytes never become the keys (here they would
// name another file and answer its overwrite question), and the screen is never written
// into a file.
TEST_F(Faults, ClosedStandardStreams) {
  struct Case {
    const char* what;
    std::vector<int> closed;
    std::vector<std::string> args;
    std::string keys;  // standard input, where it is open
    int status;
    std::string output;  // the bytes of IN.HW afterwards; none when empty
  };
  const std::string letter = "keep this text\r\nand this line\r\n";
  const Case cases[] = {
      {"standard input", {0}, {"evil.txt"}, "", 1, ""},
      {"all three", {0, 1, 2}, {"evil.txt"}, "", 1, ""},
      {"standard output", {1}, {"in.txt"}, "\r", 0, letter},
      {"standard error, keys run out", {2}, {"in.txt"}, "", 1, ""},
  };
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nqqq 1\r\n");
  WriteFile(dir / "in.txt", letter);
  WriteFile(dir / "victim.txt", "the victim's own text\r\n");
  WriteFile(dir / "evil.txt", "victim.txt\ry" + std::string(5000, 'x') + "\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove(dir / "IN.HW", ignored);
    const auto before = RegularFiles(dir);
    WriteFile(root / "keys", c.keys);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int in = open((root / "keys").c_str(), O_RDONLY);
      const int out = open((root / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err = open((root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(125);
      const int streams[3] = {in, out, err};
      for (int fd = 0; fd < 3; ++fd) dup2(streams[fd], fd);
      for (int fd : streams) close(fd);
      for (int fd : c.closed) close(fd);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    const Outcome o = Reap(pid);
    ASSERT_FALSE(o.timedOut || o.signaled) << Describe(o);
    EXPECT_EQ(o.status, c.status);
    auto after = RegularFiles(dir);
    if (!c.output.empty()) {
      EXPECT_EQ(after[dir / "IN.HW"], c.output);
      after.erase(dir / "IN.HW");
    }
    EXPECT_EQ(after, before);
  }
}

// ---- Nothing lost: the output whole or not at all, aliases of the input, names as written ----

using e2e::OutputBeingWritten;

// Every entry below a directory with its content ("<dir>", "->target" for a link, the bytes
// of a regular file, "<special>" for anything else) and, for regular files, its mode.
std::map<std::string, std::string> Entries(const fs::path& top) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().lexically_relative(top).string();
    struct stat info {};
    if (lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      entries[name] = "->" + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(info.st_mode)) {
      entries[name] = "<dir>";
    } else if (S_ISREG(info.st_mode)) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(info.st_mode & 07777));
      entries[name] = mode + ReadFile(it->path());
    } else {
      entries[name] = "<special>";
    }
  }
  return entries;
}

// What a case needs beyond its files: a device or a mount made for it, with the words
// that stand for them in its arguments and keys, and how to take them down.
struct Scene {
  std::map<std::string, std::string> words;  // "@DEV" -> "/dev/loop3"
  std::map<std::string, std::string> env;    // set for the run
  std::function<void()> settle;              // after the run, before the files are compared
  std::vector<std::function<void()>> undo;   // in reverse order, at the end
  ~Scene() {
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
  }
  std::string Fill(std::string text) const {
    for (const auto& [word, value] : words) {
      for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), value);
    }
    return text;
  }
};

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char block[512];
    for (size_t n; (n = fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
    if (pclose(pipe) != 0) return "!" + out;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A loop device on a file of `image` (64 KiB of zeros unless given), `disk.img` in the
// run's directory; "" or the reason it cannot be had.
std::string AttachLoopDevice(const fs::path& dir, Scene& scene, const std::string& image = std::string(64 << 10, '\0')) {
  if (geteuid() != 0) return "loop devices need root";
  WriteFile(dir / "disk.img", image);
  chmod((dir / "disk.img").c_str(), 0644);
  const std::string device = Shell("losetup -f --show " + (dir / "disk.img").string());
  if (device.empty() || device[0] != '/') return "no loop device here: " + device;
  scene.words["@DEV"] = device;
  std::string upper = device;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  scene.words["@UPPERDEV"] = upper;
  // Detached once only: the device's number may be another's right after.
  auto attached = std::make_shared<bool>(true);
  auto detach = [device, attached] {
    if (*attached) Shell("losetup -d " + device);
    *attached = false;
  };
  scene.settle = [device, detach] {
    // What was written reaches disk.img, also while something else holds the device open.
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ioctl(fd, BLKFLSBUF, 0);
      close(fd);
    }
    detach();
  };
  scene.undo.push_back(detach);
  return "";
}

// An overlay mount `merged` over `lower` (holding letter.txt) in the run's directory.
std::string MountOverlay(const fs::path& dir, Scene& scene) {
  if (geteuid() != 0) return "overlay mounts need root";
  for (const char* sub : {"lower", "upper", "work", "merged"}) fs::create_directory(dir / sub);
  WriteFile(dir / "lower/letter.txt", "keep ff\r\n");
  const std::string options = "lowerdir=" + (dir / "lower").string() + ",upperdir=" +
                              (dir / "upper").string() + ",workdir=" + (dir / "work").string();
  if (mount("overlay", (dir / "merged").c_str(), "overlay", 0, options.c_str()) != 0) {
    return std::string("overlay mounts do not work here: ") + std::strerror(errno);
  }
  const fs::path merged = dir / "merged";
  scene.undo.push_back([merged] { umount2(merged.c_str(), MNT_DETACH); });
  return "";
}

// A scratch folder of 256 KiB, `scratch` in the run's directory, as the run's TMPDIR.
std::string MountSmallScratchFolder(const fs::path& dir, Scene& scene) {
  if (geteuid() != 0) return "mounts need root";
  const fs::path scratch = dir / "scratch";
  fs::create_directory(scratch);
  if (mount("tmpfs", scratch.c_str(), "tmpfs", 0, "size=256k") != 0) {
    return std::string("tmpfs mounts do not work here: ") + std::strerror(errno);
  }
  scene.undo.push_back([scratch] { umount2(scratch.c_str(), MNT_DETACH); });
  scene.env["TMPDIR"] = scratch.string();
  return "";
}

// Hands the run's directory and everything in it to the unprivileged user.
void HandToNobody(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) lchown(entry.path().c_str(), kNobody, kNobody);
  chown(dir.c_str(), kNobody, kNobody);
}

struct LossCase {
  const char* name;
  // The files besides scrivlet.ini; "" or the reason the case cannot run here.
  std::function<std::string(const fs::path& dir, Scene& scene)> setup;
  std::vector<std::string> args;
  std::string keys;
  int status;
  std::string says;  // stands in the transcript: a screen text or an error report
  // Entries that differ after the run ("" for one that is gone); every other entry keeps
  // its bytes and mode, and no other appears.
  std::map<std::string, std::string> after;
  bool asNobody = false;
  bool utf8 = false;               // a UTF-8 locale
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t memoryLimit = RLIM_INFINITY;  // of the address space (ulimit -v)
};

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

class NothingLost : public Faults, public ::testing::WithParamInterface<LossCase> {
 protected:
  // One scripted run as Faults::Run makes it, in the locale and under the limit of `c`.
  Outcome RunCase(const LossCase& c, const Scene& scene) {
    WriteFile(root / "keys", scene.Fill(c.keys));
    const fs::path outPath = root / "stdout";
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open((root / "keys").c_str(), O_RDONLY);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err = open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(125);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      umask(022);
      unsetenv("LC_ALL");
      unsetenv("LC_CTYPE");
      setenv("LANG", c.utf8 ? "C.UTF-8" : "C", 1);
      if (c.fileSizeLimit != RLIM_INFINITY) {
        // SIGXFSZ keeps its default: the program itself makes the write fail instead.
        const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (c.memoryLimit != RLIM_INFINITY) {
        const rlimit limit{c.memoryLimit, c.memoryLimit};
        setrlimit(RLIMIT_AS, &limit);
      }
      for (const auto& [name, value] : scene.env) setenv(name.c_str(), value.c_str(), 1);
      if (c.asNobody && !BecomeNobody()) _exit(126);
      std::vector<std::string> words{program.string()};
      for (const auto& a : c.args) words.push_back(scene.Fill(a));
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    Outcome outcome = Reap(pid);
    outcome.out = ReadFile(outPath);
    return outcome;
  }
};

TEST_P(NothingLost, EachEndLeavesEveryFileWhole) {
  const LossCase& c = GetParam();
  if (c.asNobody && !CanBecomeNobody()) GTEST_SKIP() << "cannot run as an unprivileged user (needs root and setuid)";
  if (c.memoryLimit != RLIM_INFINITY && kSanitized) GTEST_SKIP() << "a sanitized build takes more address space";
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nff -200\r\nzz 300\r\n");
  Scene scene;
  const std::string unavailable = c.setup(dir, scene);
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  if (c.asNobody) HandToNobody(dir);
  const auto before = Entries(dir);
  const Outcome o = RunCase(c, scene);
  if (scene.settle) scene.settle();
  ASSERT_FALSE(o.timedOut || o.signaled) << Describe(o);
  EXPECT_EQ(o.status, c.status) << Describe(o);
  EXPECT_NE(o.out.find(scene.Fill(c.says)), std::string::npos) << Describe(o);
  auto expected = before;
  for (const auto& [name, content] : c.after) {
    if (content.empty()) {
      expected.erase(name);
    } else {
      expected[name] = content;
    }
  }
  EXPECT_EQ(Entries(dir), expected);
}

// A setup that writes these files, each with mode 0644.
auto Files(std::vector<std::pair<std::string, std::string>> files) {
  return [files](const fs::path& d, Scene&) {
    for (const auto& [name, content] : files) {
      fs::create_directories((d / name).parent_path());
      WriteFile(d / name, content);
      chmod((d / name).c_str(), 0644);
    }
    return std::string();
  };
}

INSTANTIATE_TEST_SUITE_P(
    Table, NothingLost,
    ::testing::Values(
        // Names as written: the command line's bytes, then the shown name, then any case.
        LossCase{"GivenLowerCaseReadsItsOwnFile",
                 Files({{"letter.txt", "lower ff\r\n"}, {"LETTER.TXT", "upper ff\r\n"}}),
                 {"letter.txt"}, "\r", 0, "Reading from text file LETTER.TXT",
                 {{"LETTER.HW", "0644 lower \xC8\r\n"}}},
        LossCase{"GivenCapitalsReadsItsOwnFile",
                 Files({{"letter.txt", "lower ff\r\n"}, {"LETTER.TXT", "upper ff\r\n"}}),
                 {"LETTER.TXT"}, "\r", 0, "Reading from text file LETTER.TXT",
                 {{"LETTER.HW", "0644 upper \xC8\r\n"}}},
        LossCase{"TypedNameAsTyped",
                 Files({{"letter.txt", "lower ff\r\n"}, {"LETTER.TXT", "upper ff\r\n"}}), {},
                 "letter.txt\r\r", 0, "Reading from text file LETTER.TXT",
                 {{"LETTER.HW", "0644 lower \xC8\r\n"}}},
        LossCase{"DirectoryWithoutReadPermission",
                 [](const fs::path& d, Scene& scene) {
                   WriteFile(d / "letter.txt", "hidden ff\r\n");
                   chmod((d / "letter.txt").c_str(), 0644);
                   chmod(d.c_str(), 0333);  // may be searched and written, not listed
                   scene.undo.push_back([d] { chmod(d.c_str(), 0755); });
                   return std::string();
                 },
                 {"letter.txt"}, "\r", 0, "Reading from text file LETTER.TXT",
                 {{"LETTER.HW", "0644 hidden \xC8\r\n"}}, true},
        LossCase{"NameThatIsNotUtf8", Files({{"raw\xE9.txt", "raw ff\r\n"}}), {"raw\xE9.txt"},
                 "\r", 0, "Reading from text file RAW?.TXT", {{"RAW\xE9.HW", "0644 raw \xC8\r\n"}},
                 false, true},
        LossCase{"NameOutsideTheCodePage",
                 Files({{"\xE6\x97\xA5\xE6\x9C\xAC.txt", "far ff\r\n"}}),
                 {"\xE6\x97\xA5\xE6\x9C\xAC.txt"}, "\r", 0, "Reading from text file ??.TXT",
                 {{"\xE6\x97\xA5\xE6\x9C\xAC.HW", "0644 far \xC8\r\n"}}, false, true},
        // The rules file saved with LF line ends.
        LossCase{"RulesFileWithLfLineEnds",
                 [](const fs::path& d, Scene&) {
                   WriteFile(d / "scrivlet.ini", "; rules\n[LIGATURES]\nff -200\n");
                   WriteFile(d / "in.txt", "off\r\n");
                   chmod((d / "in.txt").c_str(), 0644);
                   return std::string();
                 },
                 {"in.txt"}, "\r", 0, "Reading from text file IN.TXT", {{"IN.HW", "0644 o\xC8\r\n"}}},
        // The output: kept as it was until the end; at an error stop the lines before the
        // failing one, in the old file's mode.
        LossCase{"ErrorStopKeepsTheLinesBeforeAndTheMode",
                 [](const fs::path& d, Scene&) {
                   WriteFile(d / "in.txt", "one ff\r\ntwo\r\nzz\r\nfour\r\n");
                   WriteFile(d / "IN.HW", "old\r\n");
                   chmod((d / "in.txt").c_str(), 0644);
                   chmod((d / "IN.HW").c_str(), 0600);
                   return std::string();
                 },
                 {"in.txt"}, "\ry", 1, "Illegal function call in module SCRIVLET",
                 {{"IN.HW", "0600 one \xC8\r\ntwo\r\n"}}},
        LossCase{"FileSizeLimitKeepsTheOldOutput",
                 [](const fs::path& d, Scene&) {
                   std::string big;
                   while (big.size() < (256 << 10)) big += "a line of the large input\r\n";
                   WriteFile(d / "in.txt", big);
                   WriteFile(d / "IN.HW", "old\r\n");
                   chmod((d / "in.txt").c_str(), 0644);
                   chmod((d / "IN.HW").c_str(), 0644);
                   return std::string();
                 },
                 {"in.txt"}, "\ry", 1, "Disk full in module SCRIVLET", {}, false, false, 64 << 10},
        // A failure of the machine during the run leaves the old output as it was and no
        // new file: a scratch folder too small for a long line read from a device (which
        // cannot be read again: the line is kept there to be read twice), and memory too
        // small for a line that has no place to cut (ff runs into ff everywhere). The long
        // lines hold no LF: a failure prints the files, which must stay few lines.
        LossCase{"FullScratchFolderKeepsTheOldOutput",
                 [](const fs::path& d, Scene& scene) {
                   Files({{"out.hw", "old\r\n"}})(d, scene);
                   std::string image = "first\r\n";
                   while (image.size() < (1u << 20)) image += "abc d fox jumps ";
                   image += "\r\nlast\r\n\x1a";
                   image.resize((image.size() + 511) / 512 * 512, '\0');
                   const std::string trouble = MountSmallScratchFolder(d, scene);
                   return trouble.empty() ? AttachLoopDevice(d, scene, image) : trouble;
                 },
                 {"@DEV"}, "out.hw\ry", 1, "Disk full in module SCRIVLET", {}},
        LossCase{"MemoryLimitKeepsTheOldOutput",
                 [](const fs::path& d, Scene& scene) {
                   Files({{"IN.HW", "old\r\n"}})(d, scene);
                   return Files({{"in.txt", "first\r\n" + std::string(16u << 20, 'f') + "\r\nlast\r\n"}})(d, scene);
                 },
                 {"in.txt"}, "\ry", 1, "Out of memory in module SCRIVLET", {}, false, false, RLIM_INFINITY, 32u << 20},
        LossCase{"SymbolicLinkWrittenThrough",
                 [](const fs::path& d, Scene& scene) {
                   Files({{"in.txt", "new ff\r\n"}, {"real/target.hw", "old\r\n"}})(d, scene);
                   fs::create_symlink("real/target.hw", d / "link.hw");
                   return std::string();
                 },
                 {"in.txt"}, "link.hw\ry", 0, "OK to overwrite LINK.HW? (y/N)",
                 {{"real/target.hw", "0644 new \xC8\r\n"}}},
        LossCase{"HardLinkedOutputGetsANewFile",
                 [](const fs::path& d, Scene& scene) {
                   Files({{"in.txt", "new ff\r\n"}, {"out.hw", "old\r\n"}})(d, scene);
                   fs::create_hard_link(d / "out.hw", d / "other.hw");
                   return std::string();
                 },
                 {"in.txt"}, "out.hw\ry", 0, "OK to overwrite OUT.HW? (y/N)",
                 {{"out.hw", "0644 new \xC8\r\n"}}},
        // Aliases and devices.
        LossCase{"OverlayAliasOfTheInput", MountOverlay, {"merged/letter.txt"},
                 "lower/letter.txt\ry", 1, "File already open in module SCRIVLET", {}},
        LossCase{"BlockDeviceAskedFirst",
                 [](const fs::path& d, Scene& scene) {
                   Files({{"in.txt", "new ff\r\n"}})(d, scene);
                   return AttachLoopDevice(d, scene);
                 },
                 {"in.txt"}, "@DEV\rn\x1b", 0, "OK to overwrite @UPPERDEV? (y/N)", {}},
        LossCase{"BlockDeviceWrittenDirectly",
                 [](const fs::path& d, Scene& scene) {
                   Files({{"in.txt", "new ff\r\n"}})(d, scene);
                   return AttachLoopDevice(d, scene);
                 },
                 {"in.txt"}, "@DEV\ry", 0, "OK to overwrite @UPPERDEV? (y/N)",
                 {{"disk.img", "0644 new \xC8\r\n" + std::string((64 << 10) - 7, '\0')}}}),
    [](const auto& info) { return std::string(info.param.name); });

using e2e::TracedRun;
using e2e::WriteInto;

// A run killed with SIGKILL while it writes leaves the old output as it was, and the new
// file it was writing beside it, named for what it is. The kill comes at a write into that
// file begun after two others have ended (several threads write it), so it holds theirs.
TEST_F(Faults, KilledRunLeavesTheOldOutput) {
  const std::size_t blocks = kSanitized ? 100 : 1000;  // of 70,000 bytes
  REQUIRE_ROOM(2 * blocks * 70000 + (64u << 20));
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nqqq 1\r\n");
  {
    std::ofstream out(dir / "in.txt", std::ios::binary);
    std::string block;
    for (int i = 0; i < 10000; ++i) block += "abcde\r\n";
    for (std::size_t n = 0; n < blocks; ++n) out << block;
  }
  WriteFile(dir / "IN.HW", "the old output\r\n");
  WriteFile(root / "keys", "\ry");
  TracedRun run(program, dir, root / "keys", "in.txt");
  if (!run.trouble.empty()) GTEST_SKIP() << run.trouble;
  std::set<pid_t> writing;  // the threads inside a write into the file
  int written = 0;
  const auto third = [&, into = WriteInto("IN.HW")](pid_t tid, const __ptrace_syscall_info& call) {
    if (call.op == PTRACE_SYSCALL_INFO_EXIT) {
      if (writing.erase(tid) != 0 && !call.exit.is_error && call.exit.rval > 0) ++written;
      return false;
    }
    if (!into(tid, call)) return false;
    if (written >= 2) return true;
    writing.insert(tid);
    return false;
  };
  ASSERT_TRUE(run.RunUntil(third, true)) << "the run ended before its third write";
  run.Kill();
  ASSERT_TRUE(WIFSIGNALED(run.wstatus) && WTERMSIG(run.wstatus) == SIGKILL);
  const std::string kept = ReadFile(dir / "IN.HW");
  EXPECT_TRUE(kept == "the old output\r\n") << kept.size() << " bytes: " << kept.substr(0, 40);
  const fs::path stray = OutputBeingWritten(dir, "IN.HW");
  ASSERT_FALSE(stray.empty());
  EXPECT_EQ(stray.filename().string().size(), std::string(".IN.HW.scrivlet-XXXXXX").size());
  // Several threads write a regular output at places: a chunk may land before the one in
  // front of it, so what a killed run leaves can hold a hole of bytes 0.
  const std::string part = ReadFile(stray);
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), blocks * 70000);
  EXPECT_EQ(part.find_first_not_of(std::string("abcde\r\n\0", 8)), std::string::npos);
  EXPECT_NE(part.find("abcde\r\n"), std::string::npos);
}

// Two runs writing the same new output at once: the first is held at its first write while
// the second runs to its end, then goes on. The output is the whole output of one of them.
TEST_F(Faults, TwoRunsOnOneOutputDoNotMix) {
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nqqq 1\r\n");
  std::string inputs[2];
  for (int k = 0; k < 2; ++k) {
    while (inputs[k].size() < (k == 0 ? 100000u : 300000u)) {
      inputs[k] += k == 0 ? "first input line\r\n" : "SECOND INPUT LINE\r\n";
    }
    WriteFile(dir / ("in" + std::to_string(k) + ".txt"), inputs[k]);
  }
  // Either may find the other's output and be asked: y answers it.
  WriteFile(root / "keys", "out.hw\ry");
  TracedRun first(program, dir, root / "keys", "in0.txt");
  if (!first.trouble.empty()) GTEST_SKIP() << first.trouble;
  ASSERT_TRUE(first.RunUntil(WriteInto("OUT.HW"))) << "the first run ended before it wrote";
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open((root / "keys").c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || chdir(dir.c_str()) != 0) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execl(program.c_str(), program.c_str(), "in1.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  const Outcome second = Reap(pid);
  EXPECT_FALSE(second.timedOut || second.signaled) << Describe(second);
  EXPECT_EQ(second.status, 0) << Describe(second);
  first.Finish();
  ASSERT_TRUE(WIFEXITED(first.wstatus));
  EXPECT_EQ(WEXITSTATUS(first.wstatus), 0);
  const std::string output = ReadFile(dir / "OUT.HW");
  auto lines = [&output](const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = output.find(line, at)) != std::string::npos; at += line.size()) ++count;
    return count;
  };
  EXPECT_TRUE(output == inputs[0] || output == inputs[1])
      << output.size() << " bytes: " << lines("first input line\r\n") << " lines of the first input, "
      << lines("SECOND INPUT LINE\r\n") << " of the second";
  EXPECT_TRUE(OutputBeingWritten(dir, "OUT.HW").empty());
}

}  // namespace
