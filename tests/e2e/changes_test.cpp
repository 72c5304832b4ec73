// Files that change under a run: an input edited or cut short while it is read, and an
// output whose directory is removed or locked before the new file takes its name. The run
// is held at a known system call while the test changes the file; each change ends the run
// with its message, an old output as it was, and the file it concerns named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/scratch_run.h"
#include "support/traced_run.h"

namespace fs = std::filesystem;

namespace {

// A scratch root holding a copy of the program that every user can run, the run's
// directory `dir`, its keys, and its standard output and error.
class Changes : public ScratchRunTest {};

// The run's exit status, -1 when it did not exit.
int ExitOf(const TracedRun& run) { return WIFEXITED(run.wstatus) ? WEXITSTATUS(run.wstatus) : -1; }

// A system call on a descriptor open on the file `name`: `number`, and where `accept` holds
// for its arguments.
auto CallOn(long number, const std::string& name, std::function<bool(const __ptrace_syscall_info&)> accept = {}) {
  return [=](pid_t tid, const __ptrace_syscall_info& call) {
    return static_cast<long>(call.entry.nr) == number && FileOf(tid, call.entry.args[0]) == name &&
           (!accept || accept(call));
  };
}

// Sets the file's modification time back to what `before` holds.
void KeepTime(const fs::path& path, const struct stat& before) {
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

const char* const kRulesThatMayStop = "[LIGATURES]\r\nzz 300\r\n";

// A line longer than a chunk, with rules that can stop the run, is read to learn whether it
// stops and read again to be written. The file is edited between the two readings (at the
// seek back to the line) so that the line now stops the run, and its modification time is
// set back: the second reading is not the line checked, and the run ends with "Input file
// changed", the old output as it was.
TEST_F(Changes, ALongLineEditedBetweenItsTwoReadings) {
  WriteFile((dir / "scrivlet.ini").string(), kRulesThatMayStop);
  std::string line;
  while (line.size() < (2u << 20)) line += "abc d fox jumps\n";
  WriteFile((dir / "in.txt").string(), "first\r\n" + line + "\r\nlast\r\n");
  WriteFile((dir / "IN.HW").string(), "old\r\n");
  struct stat before {};
  ASSERT_EQ(stat((dir / "in.txt").c_str(), &before), 0);
  auto run = Start({"in.txt"}, "\ry");
  if (!run->trouble.empty()) GTEST_SKIP() << run->trouble;
  const auto seekToTheLine = CallOn(SYS_lseek, "in.txt", [](const __ptrace_syscall_info& call) {
    return call.entry.args[2] == SEEK_SET && call.entry.args[1] == 7;
  });
  ASSERT_TRUE(run->RunUntil(seekToTheLine)) << "the run ended without reading the line again";
  {
    std::fstream in(dir / "in.txt", std::ios::in | std::ios::out | std::ios::binary);
    in.seekp(1 << 20);
    in << "zz";
  }
  KeepTime(dir / "in.txt", before);
  run->Finish();
  EXPECT_EQ(ExitOf(*run), 1);
  EXPECT_NE(Out().find("\r\nInput file changed in module SCRIVLET at address "), std::string::npos) << Out();
  EXPECT_EQ(Err(), "scrivlet: IN.TXT: changed while it was read: a long line differs the second time\n");
  const auto files = Snapshot(dir);
  EXPECT_EQ(files.size(), 3u) << "no new file is left";
  EXPECT_TRUE(files.at("IN.HW") == "old\r\n") << files.at("IN.HW").size() << " bytes";
}

// A regular input cut short, or rewritten in place, while the run reads it (at its third
// read): the run ends with "Input file changed" and says how, the old output as it was.
TEST_F(Changes, AnInputChangedWhileItIsRead) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& input)> change;
    std::string err;
  };
  const Case cases[] = {
      {"cut short", [](const fs::path& input) { fs::resize_file(input, 4u << 20); },
       "scrivlet: IN.TXT: changed while it was read: shorter than when the run began\n"},
      {"rewritten in place",
       [](const fs::path& input) {
         std::fstream in(input, std::ios::in | std::ios::out | std::ios::binary);
         in.seekp(6u << 20);
         in << "other words";
       },
       "scrivlet: IN.TXT: changed while it was read: modified during the run\n"},
  };
  std::string text;
  while (text.size() < (8u << 20)) text += "a line of the input\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile((dir / "scrivlet.ini").string(), "[LIGATURES]\r\nqqq 1\r\n");
    WriteFile((dir / "in.txt").string(), text);
    WriteFile((dir / "IN.HW").string(), "old\r\n");
    // A time well before now, so that the change moves it whatever the clock's steps.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "in.txt").c_str(), past, 0), 0);
    auto run = Start({"in.txt"}, "\ry");
    if (!run->trouble.empty()) GTEST_SKIP() << run->trouble;
    int reads = 0;
    ASSERT_TRUE(run->RunUntil([&, read = CallOn(SYS_read, "in.txt")](pid_t tid, const __ptrace_syscall_info& call) {
      return read(tid, call) && ++reads == 3;
    })) << "the run ended before its third read";
    c.change(dir / "in.txt");
    run->Finish();
    EXPECT_EQ(ExitOf(*run), 1);
    EXPECT_NE(Out().find("\r\nInput file changed in module SCRIVLET at address "), std::string::npos) << Out();
    EXPECT_EQ(Err(), c.err);
    const auto files = Snapshot(dir);
    EXPECT_EQ(files.size(), 3u) << "no new file is left";
    EXPECT_TRUE(files.at("IN.HW") == "old\r\n") << files.at("IN.HW").size() << " bytes";
  }
}

// Whether the call renames a file.
bool Renames(pid_t, const __ptrace_syscall_info& call) {
  const auto nr = static_cast<long>(call.entry.nr);
  return nr == SYS_rename || nr == SYS_renameat || nr == SYS_renameat2;
}

// The output's directory removed, or made read-only, just before the new file would take
// the output's name: the failure names the output (not the input), and the new file is
// removed, or, where it cannot be, the message says where the complete new output is left.
// Read-only stops only an unprivileged user, so the run is one where the test runs as root.
TEST_F(Changes, TheOutputsDirectoryGoneOrLockedAtTheEnd) {
  const std::string input = "first ff\r\nsecond\r\n";
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "read-only");
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    WriteFile((dir / "scrivlet.ini").string(), "[LIGATURES]\r\nff -200\r\n");
    WriteFile((dir / "in.txt").string(), input);
    WriteFile((dir / "sub/OUT.HW").string(), "old\r\n");
    std::function<bool()> asNobody;
    if (!removed && geteuid() == 0) {
      ASSERT_TRUE(HandToNobody(dir));
      asNobody = BecomeNobody;
    }
    auto run = Start({"in.txt"}, "sub/out.hw\ry", asNobody);
    if (!run->trouble.empty()) GTEST_SKIP() << run->trouble;
    ASSERT_TRUE(run->RunUntil(Renames)) << "the run ended before its rename: " << Out();
    if (removed) {
      fs::remove_all(dir / "sub");
    } else {
      ASSERT_EQ(chmod((dir / "sub").c_str(), 0555), 0);
    }
    run->Finish();
    if (ExitOf(*run) == 126) GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(ExitOf(*run), 1);
    const auto files = Snapshot(dir);
    if (removed) {
      EXPECT_NE(Out().find("\r\nPath not found in module SCRIVLET at address "), std::string::npos) << Out();
      EXPECT_EQ(Err(), "scrivlet: SUB/OUT.HW: No such file or directory\n");
      EXPECT_EQ(files.size(), 2u);
      continue;
    }
    EXPECT_NE(Out().find("\r\nPath/File access error in module SCRIVLET at address "), std::string::npos) << Out();
    std::smatch left;
    const std::string err = Err();
    ASSERT_TRUE(std::regex_match(err, left,
                                 std::regex("scrivlet: SUB/OUT\\.HW: Permission denied; the complete new "
                                            "output is left as (sub/\\.OUT\\.HW\\.scrivlet-[A-Za-z0-9]{6})\n")))
        << err;
    EXPECT_EQ(files.at("sub/OUT.HW"), "old\r\n");
    const std::string name = left[1];
    ASSERT_EQ(files.count(name), 1u) << name;
    EXPECT_EQ(files.at(name), "first \xC8\r\nsecond\r\n");
  }
}

}  // namespace
