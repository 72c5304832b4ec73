// A long run in a real terminal (tmux at 80x25): its progress on the screen's last row or
// on standard error, and the screen resized and suspended while the lines go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/proc.h"
#include "support/process.h"
#include "support/program.h"
#include "support/tmux.h"
#include "support/waiting.h"

namespace {

const std::string kLine = "the staff baked a great cake, and more\r\n";  // "ff" -> one byte

// The output of a long run: a FIFO that the test drains a little at each look at the
// screen, so that the run lasts as long as the test needs it to; then to its end.
struct OutputPipe {
  int fd = -1;
  std::size_t drained = 0;  // the bytes read from it so far

  explicit OutputPipe(const std::string& path) {
    if (mkfifo(path.c_str(), 0644) == 0) fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~OutputPipe() {
    if (fd >= 0) close(fd);
  }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  // Takes a little of the output (4 KiB at most: the whole output takes some 2,000 looks).
  void Drain() {
    char block[4096];
    const ssize_t n = read(fd, block, sizeof block);
    if (n > 0) drained += static_cast<std::size_t>(n);
    if (n < 0 && errno != EAGAIN) ADD_FAILURE() << "the output pipe failed: " << std::strerror(errno);
  }
  // Drains a little at each look until `done` holds (false at the test's limit).
  bool DrainUntil(const std::function<bool()>& done) {
    return WaitUntil([&] {
      Drain();
      return done();
    });
  }
  // The rest of the output, to its end.
  void DrainAll() {
    fcntl(fd, F_SETFL, 0);
    char block[65536];
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) drained += static_cast<std::size_t>(n);
  }
};

// A long run's files: the rules, an input of `kLines` lines, and its output a pipe.
template <int kLines>
class LongInput : public ::testing::Test {
 protected:
  TempDir dir;
  OutputPipe pipe{dir / "out.pipe"};
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_GE(pipe.fd, 0);
    WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nff -200\r\n");
    std::string input;
    for (int i = 0; i < kLines; ++i) input += kLine;
    WriteFile(dir / "in.txt", input);
  }
  static bool WaitFor(const std::function<bool()>& done) { return WaitUntil(done); }
  static std::size_t OutputSize() { return static_cast<std::size_t>(kLines) * (kLine.size() - 1); }
  static bool IsProgress(const std::string& row) { return row.rfind("IN.TXT  ", 0) == 0; }
  // Gives the dialogue in `pane` the pipe as its output, and drains it until the progress
  // shows in row 25 (false at the test's limit).
  bool RunIntoThePipe(const TmuxPane& pane) {
    if (!WaitFor([&] { return pane.Row(8) == "Enter output filename: IN.HW"; })) return false;
    pane.Type("out.pipe");
    pane.Keys({"Enter"});
    return pipe.DrainUntil([&] { return IsProgress(pane.Row(25)); });
  }
};

using ProgressRow = LongInput<200000>;  // 8,000,000 bytes
using ProgressLine = LongInput<200000>;

// The run writes into a pipe that the test drains a little at each look at the screen, so
// the run lasts until row 25 has been seen; then it is drained to the end.
TEST_F(ProgressRow, ShowsDuringALongRunAndIsBlankAfterIt) {
  TmuxPane t(ProgramCommand({"in.txt"}, false), {.dir = dir.path});
  ASSERT_TRUE(t.WaitForRow(8, "Enter output filename:")) << t.Row(8);
  t.Type("out.pipe");
  t.Keys({"Enter"});
  std::string row;
  pipe.DrainUntil([&] {
    row = t.Row(25);
    return !row.empty();
  });
  EXPECT_TRUE(std::regex_match(row, std::regex("IN\\.TXT  [0-9]+%  [0-9,]+ of 8,000 KB(  about [0-9]+ s left)?")))
      << row;
  EXPECT_EQ(t.Row(7), "Reading from text file IN.TXT");
  EXPECT_EQ(t.Row(8), "Enter output filename: OUT.PIPE");

  const std::size_t seen = pipe.drained;
  pipe.DrainAll();
  EXPECT_GT(pipe.drained, seen);
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_EQ(t.Row(25), "");
  EXPECT_EQ(t.Row(7), "Reading from text file IN.TXT");
  EXPECT_EQ(t.Row(8), "Enter output filename: OUT.PIPE");
  EXPECT_EQ(t.Row(9), "");
}

// Without the dialogue the progress is one line on standard error (the terminal here),
// drawn in place while the run lasts and erased at its end.
TEST_F(ProgressLine, ShowsOnStandardErrorAndIsErasedAfterTheRun) {
  TmuxPane t(ProgramCommand({"-o", "out.pipe", "in.txt"}, false), {.dir = dir.path});
  std::string row;
  pipe.DrainUntil([&] {  // a little at each look, so that the run lasts until the line is seen
    row = t.Row(1);
    return !row.empty();
  });
  EXPECT_TRUE(std::regex_match(
      row, std::regex("in\\.txt  [0-9]+%  [0-9,]+ of 8,000 KB  [0-9,]+ (bytes|KB|MB)/s(  about [0-9]+ s left)?")))
      << row;
  pipe.DrainAll();
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_EQ(t.Row(1), "");
  EXPECT_EQ(t.Row(2), "");
}

// A long run whose output goes into a pipe that the test drains a little at each look,
// so that the run lasts as long as the test needs it to. The input (16 MB) is more than
// the line loop reads ahead of its writes (its ring and the pipe), so it is still being
// read, and the progress reported, while the test looks.
using LongRun = LongInput<400000>;

// Shrunk below 80x25 during the run, the terminal shows the notice while the lines go on;
// grown back, the screen and its progress row are drawn again, nothing scrambled.
TEST_F(LongRun, ResizedBelowTheScreenAndBack) {
  TmuxPane pane(ProgramCommand({"in.txt"}, false), {.dir = dir.path, .markEnd = true});
  ASSERT_TRUE(RunIntoThePipe(pane)) << pane.Row(8) << "|" << pane.Row(25);
  pane.Run("resize-window -t 0 -x 60 -y 20");
  ASSERT_TRUE(pipe.DrainUntil([&] { return pane.Row(10) == std::string(20, ' ') + "Scrivlet needs 80x25"; }))
      << pane.Row(10);
  const std::size_t before = pipe.drained;
  ASSERT_TRUE(pipe.DrainUntil([&] { return pipe.drained > before + 100000; }));  // the lines go on
  EXPECT_EQ(pane.Row(1), "");
  pane.Run("resize-window -t 0 -x 80 -y 25");
  ASSERT_TRUE(pipe.DrainUntil([&] {
    const std::vector<std::string> rows = pane.Rows();
    return rows[6] == "Reading from text file IN.TXT" && IsProgress(rows[24]);
  })) << pane.Row(7)
      << "|" << pane.Row(25);
  const std::vector<std::string> rows = pane.Rows();
  EXPECT_EQ(rows[0], std::string(35, ' ') + "Scrivlet");
  EXPECT_EQ(rows[7], "Enter output filename: OUT.PIPE");
  for (int row = 9; row <= 24; ++row) EXPECT_EQ(rows[row - 1], "") << row;
  pipe.DrainAll();
  EXPECT_EQ(pane.ExitStatus(), 0);
  EXPECT_EQ(pipe.drained, OutputSize());
  EXPECT_EQ(pane.Row(25), "");
}

// Ctrl+Z during the run: the progress row blanked before the shell takes the terminal;
// after fg the whole screen is drawn again while the lines go on, no key needed.
TEST_F(LongRun, SuspendedThenFgRedrawsTheWholeScreen) {
  TmuxPane pane(ProgramCommand({"in.txt"}, false), {.dir = dir.path, .jobControl = true});
  ASSERT_TRUE(RunIntoThePipe(pane)) << pane.Row(8) << "|" << pane.Row(25);
  const std::vector<std::string> screen = pane.Rows();
  const int pid = pane.Pid();
  ASSERT_GT(pid, 0);
  pane.Keys({"C-z"});
  ASSERT_TRUE(pipe.DrainUntil([&] {
    for (const std::string& row : pane.Rows()) {
      if (row.find("Stopped") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(ProcessState(pid), 'T');
  EXPECT_EQ(pane.Row(25), "");
  EXPECT_EQ(pane.Row(7), "Reading from text file IN.TXT");
  pane.Command("fg");
  ASSERT_TRUE(pipe.DrainUntil([&] {
    const std::vector<std::string> rows = pane.Rows();
    for (int row = 1; row <= 24; ++row) {
      if (rows[row - 1] != screen[row - 1]) return false;
    }
    return IsProgress(rows[24]);
  })) << pane.Row(10)
      << "|" << pane.Row(11) << "|" << pane.Row(25);
  pipe.DrainAll();
  EXPECT_EQ(pane.ExitStatus(), 0);
  EXPECT_EQ(pipe.drained, OutputSize());
}

}  // namespace
