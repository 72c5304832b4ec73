// The whole program against signals: a stop signal at a prompt, during the line loop,
// inside a long line and in a call that nothing else would end; SIGCONT and SIGWINCH while
// it waits for keys; SIGXFSZ under a file size limit. The terminal gets its mode back, the
// output keeps its whole lines, and the run ends by the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/proc.h"
#include "support/process.h"
#include "support/program.h"
#include "support/pty.h"
#include "support/scratch_run.h"
#include "support/waiting.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kInput = "keep this text\r\nand this line\r\n";

// How a run in a pseudo-terminal is started.
struct PtyOptions {
  bool oneCore = false;                  // pinned to one processor: the line loop on one thread
  rlim_t fileSizeLimit = RLIM_INFINITY;  // the file size limit of the run (ulimit -f)
};

class Faults : public ScratchRunTest {
 protected:
  // The program with `args` in the run's directory, for a pseudo-terminal of its own.
  Launch InPty(const std::vector<std::string>& args, const PtyOptions& options = {}) const {
    Launch launch = ProgramLaunch(args, "");
    launch.env["TERM"] = "xterm";
    launch.oneCore = options.oneCore;
    launch.fileSizeLimit = options.fileSizeLimit;
    return launch;
  }
};

// True when the run ended by `signo`, or with the status that stands for it.
bool EndedBy(const Outcome& o, int signo) {
  return !o.timedOut && ((o.signaled && o.signal == signo) || o.status == 128 + signo);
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
  const auto files = c.duringTransform ? decltype(Snapshot(dir)){} : Snapshot(dir);
  PtyRun run;
  ASSERT_TRUE(run.Start(InPty({"in.txt"})));

  // The output prompt, then the field's cursor shown: the program waits for a key.
  ASSERT_TRUE(run.WaitFor("filename:")) << run.screen;
  ASSERT_TRUE(run.WaitFor("\x1b[?25h")) << run.screen;
  if (c.duringTransform) {
    ASSERT_EQ(write(run.master, "\r", 1), 1);
    // Until the run ends, the output is written as a new file beside its name.
    while (!WritingOutput(dir, "IN.HW")) {
      ASSERT_LT(std::chrono::steady_clock::now(), TestDeadline()) << "no output appeared: " << run.screen;
      Outcome ended;
      ASSERT_FALSE(run.Ended(ended)) << "the run ended (" << Describe(ended)
                                     << ") before its output appeared: " << run.screen;
      run.Drain(1);
    }
  }
  ASSERT_EQ(kill(run.pid, c.signal), 0);
  const Outcome o = run.End();
  ASSERT_FALSE(o.timedOut) << "the program did not end after the signal";
  termios after{};
  ASSERT_TRUE(run.ModeNow(after));

  EXPECT_TRUE((o.signaled && o.signal == c.signal) || o.status == 128 + c.signal)
      << (o.signaled ? "signal " + std::to_string(o.signal) : "status " + std::to_string(o.status));
  EXPECT_TRUE(SameMode(run.before, after)) << "the terminal mode was not restored";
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
    EXPECT_EQ(Snapshot(dir), files);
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
    ::testing::Values(
        SignalCase{"IntWhileWaiting", SIGINT, false}, SignalCase{"QuitWhileWaiting", SIGQUIT, false},
        SignalCase{"Usr1WhileWaiting", SIGUSR1, false}, SignalCase{"Usr2WhileWaiting", SIGUSR2, false},
        SignalCase{"AlrmWhileWaiting", SIGALRM, false}, SignalCase{"VtalrmWhileWaiting", SIGVTALRM, false},
        SignalCase{"ProfWhileWaiting", SIGPROF, false}, SignalCase{"XcpuWhileWaiting", SIGXCPU, false},
        SignalCase{"IoWhileWaiting", SIGIO, false}, SignalCase{"PwrWhileWaiting", SIGPWR, false},
        SignalCase{"RtminWhileWaiting", SIGRTMIN, false}, SignalCase{"RtmaxWhileWaiting", SIGRTMAX, false},
        SignalCase{"IntWhileTransforming", SIGINT, true}, SignalCase{"Usr1WhileTransforming", SIGUSR1, true}),
    [](const auto& info) { return std::string(info.param.name); });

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
    ASSERT_TRUE(run.Start(InPty({"in.txt"}, {.oneCore = oneCore})));
    ASSERT_TRUE(run.WaitFor("\x1b[?25h")) << run.screen;
    ASSERT_EQ(write(run.master, "\r", 1), 1);
    // Some of the long line is written: more than the lines before it.
    ASSERT_TRUE(run.ReadUntil([&] {
      const fs::path written = OutputBeingWritten(dir, "IN.HW");
      return !written.empty() && fs::file_size(written, ec) > lines.size() && !ec;
    })) << "the long line was not begun";
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    const Outcome o = run.End();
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
  const auto files = Snapshot(dir);
  // The reader that never reads.
  int reader = -1;
  if (c.where == Blocked::kWritingToAStalledPipe) {
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
  }

  PtyRun run;
  ASSERT_TRUE(run.Start(InPty({"in.txt"}, {.oneCore = c.oneCore})));
  ASSERT_TRUE(run.WaitFor("\x1b[?25h")) << run.screen;  // the output prompt waits
  ASSERT_EQ(write(run.master, "out.fifo\r", 9), 9);
  if (c.where == Blocked::kOpeningAFifo) {
    EXPECT_TRUE(run.ReadUntil([&] { return WaitsOn(run.pid, SYS_openat, fifo); })) << "the open did not wait";
  } else {
    EXPECT_TRUE(run.ReadUntil([&] {
      int held = 0;
      return ioctl(reader, FIONREAD, &held) == 0 && held > 0 && WaitsOn(run.pid, SYS_write, fifo);
    })) << "the FIFO did not fill";
  }
  ASSERT_EQ(kill(run.pid, c.signal), 0);
  const Outcome o = run.End();
  termios after{};
  ASSERT_TRUE(run.ModeNow(after));
  if (reader >= 0) close(reader);
  EXPECT_TRUE(EndedBy(o, c.signal)) << Describe(o);
  EXPECT_TRUE(SameMode(run.before, after)) << "the terminal mode was not restored";
  EXPECT_EQ(Snapshot(dir), files);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlockedCalls,
    ::testing::Values(BlockedCase{"TermOpeningAFifo", Blocked::kOpeningAFifo, SIGTERM, false},
                      BlockedCase{"IntOpeningAFifo", Blocked::kOpeningAFifo, SIGINT, false},
                      BlockedCase{"HupOpeningAFifo", Blocked::kOpeningAFifo, SIGHUP, false},
                      BlockedCase{"TermWritingOnOneCore", Blocked::kWritingToAStalledPipe, SIGTERM, true},
                      BlockedCase{"IntWritingOnOneCore", Blocked::kWritingToAStalledPipe, SIGINT, true},
                      BlockedCase{"HupWritingOnOneCore", Blocked::kWritingToAStalledPipe, SIGHUP, true},
                      BlockedCase{"TermWritingOnSeveralCores", Blocked::kWritingToAStalledPipe, SIGTERM, false}),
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
    Launch launch;
    launch.argv = {helper.string(), what, fifo.string()};
    launch.out.path = outPath.string();
    const pid_t pid = Spawn(launch);
    ASSERT_GT(pid, 0);
    const long call = read ? SYS_read : SYS_openat;
    WaitUntil([&] { return WaitsOn(pid, call, fifo); });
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
  Launch launch = ProgramLaunch({"in.txt"}, "");
  launch.in.fd = keys[0];
  const pid_t pid = Spawn(launch);
  ASSERT_GT(pid, 0);
  close(keys[0]);
  auto asleep = [&] { return WaitUntil([&] { return WaitsOn(pid, SYS_ppoll, {}); }); };
  // Whether `signo` still waits to be taken by the process.
  auto pending = [&](int signo) { return SignalPending(pid, signo); };
  EXPECT_TRUE(asleep());
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_EQ(kill(pid, SIGWINCH), 0);
  WaitUntil([&] { return !pending(SIGCONT) && !pending(SIGWINCH); });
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
    ASSERT_TRUE(run.Start(InPty({"in.txt"}, {.oneCore = oneCore, .fileSizeLimit = kLimit})));
    ASSERT_TRUE(run.WaitFor("\x1b[?25h")) << run.screen;
    ASSERT_EQ(write(run.master, "\r", 1), 1);
    EXPECT_TRUE(run.WaitFor("Hit any key to return to system")) << run.screen;
    // Keys typed during the report's short pause are dropped: a key until one answers.
    Outcome o;
    ASSERT_TRUE(run.ReadUntil([&] {
      if (write(run.master, "k", 1) != 1) return true;
      std::this_thread::sleep_for(20ms);
      return run.Ended(o);
    })) << "the report waits on";
    run.Drain(5);
    o.out = run.screen;
    termios after{};
    ASSERT_TRUE(run.ModeNow(after));
    ASSERT_FALSE(o.timedOut || o.signaled) << Describe(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Reports(o, "Disk full")) << o.out;
    EXPECT_TRUE(SameMode(run.before, after)) << "the terminal mode was not restored";
    EXPECT_EQ(ReadFile(dir / "in.txt"), input);
    // What was written is the start of the output, within the limit.
    const std::string output = ReadFile(dir / "IN.HW");
    EXPECT_LE(output.size(), kLimit);
    EXPECT_EQ(input.compare(0, output.size(), output), 0);
  }
}

}  // namespace
