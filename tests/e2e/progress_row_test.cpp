// The progress row of a long run in a real terminal (tmux at 80x25).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "e2e/harness.h"

namespace {

using e2e::TempDir;
using e2e::Tmux;
using e2e::WriteFile;

// The run writes into a pipe that the test drains a little at each look at the screen, so
// the run lasts until row 25 has been seen; then it is drained to the end.
TEST(ProgressRow, ShowsDuringALongRunAndIsBlankAfterIt) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nff -200\r\n");
  std::string input;
  for (int i = 0; i < 200000; ++i) input += "the staff baked a great cake, and more\r\n";
  WriteFile(dir / "in.txt", input);  // 8,000,000 bytes
  ASSERT_EQ(mkfifo((dir / "out.pipe").c_str(), 0644), 0);
  const int pipe = open((dir / "out.pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(pipe, 0);

  Tmux t(dir.path, {"in.txt"}, false);
  ASSERT_TRUE(t.WaitForRow(8, "Enter output filename:")) << t.Row(8);
  t.Type("out.pipe");
  t.Keys({"Enter"});
  std::string row;
  char block[4096];  // a little at each look: the whole output takes some 2,000 looks
  while (row.empty() && std::chrono::steady_clock::now() < e2e::TestDeadline()) {
    if (read(pipe, block, sizeof block) < 0) {
      ASSERT_EQ(errno, EAGAIN);
    }
    row = t.Row(25);
  }
  EXPECT_TRUE(std::regex_match(row, std::regex("IN\\.TXT  [0-9]+%  [0-9,]+ of 8,000 KB(  about [0-9]+ s left)?")))
      << row;
  EXPECT_EQ(t.Row(7), "Reading from text file IN.TXT");
  EXPECT_EQ(t.Row(8), "Enter output filename: OUT.PIPE");

  fcntl(pipe, F_SETFL, 0);
  std::size_t drained = 0;
  for (ssize_t n; (n = read(pipe, block, sizeof block)) > 0;) drained += static_cast<std::size_t>(n);
  close(pipe);
  EXPECT_GT(drained, 0u);
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_EQ(t.Row(25), "");
  EXPECT_EQ(t.Row(7), "Reading from text file IN.TXT");
  EXPECT_EQ(t.Row(8), "Enter output filename: OUT.PIPE");
  EXPECT_EQ(t.Row(9), "");
}

}  // namespace

namespace {

// Without the dialogue the progress is one line on standard error (the terminal here),
// drawn in place while the run lasts and erased at its end.
TEST(ProgressLine, ShowsOnStandardErrorAndIsErasedAfterTheRun) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\nff -200\r\n");
  std::string input;
  for (int i = 0; i < 200000; ++i) input += "the staff baked a great cake, and more\r\n";
  WriteFile(dir / "in.txt", input);  // 8,000,000 bytes
  ASSERT_EQ(mkfifo((dir / "out.pipe").c_str(), 0644), 0);
  const int pipe = open((dir / "out.pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(pipe, 0);

  Tmux t(dir.path, {"-o", "out.pipe", "in.txt"}, false);
  std::string row;
  char block[4096];  // a little at each look, so that the run lasts until the line is seen
  while (row.empty() && std::chrono::steady_clock::now() < e2e::TestDeadline()) {
    if (read(pipe, block, sizeof block) < 0) {
      ASSERT_EQ(errno, EAGAIN);
    }
    row = t.Row(1);
  }
  EXPECT_TRUE(std::regex_match(
      row, std::regex("in\\.txt  [0-9]+%  [0-9,]+ of 8,000 KB  [0-9,]+ (bytes|KB|MB)/s(  about [0-9]+ s left)?")))
      << row;
  fcntl(pipe, F_SETFL, 0);
  for (ssize_t n; (n = read(pipe, block, sizeof block)) > 0;) {
  }
  close(pipe);
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_EQ(t.Row(1), "");
  EXPECT_EQ(t.Row(2), "");
}

}  // namespace
