// Files that change under a run: an output whose directory is removed or locked before the
// new file takes its name. The run is held at a known system call while the test changes
// the file; each change ends the run with its message, an old output as it was, and the
// file it concerns named.
#include <fcntl.h>
#include <grp.h>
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

#include "e2e/harness.h"
#include "e2e/traced_run.h"

namespace fs = std::filesystem;

namespace {

using e2e::ReadFile;
using e2e::TracedRun;
using e2e::WriteFile;

constexpr uid_t kNobody = 65534;

// A scratch root holding a copy of the program that every user can run, the run's
// directory `dir`, its keys, and its standard output and error.
class Changes : public ::testing::Test {
 protected:
  fs::path root, dir, program;

  void SetUp() override {
    char pattern[] = "/tmp/scrivlet-changes.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    chmod(root.c_str(), 0755);
    dir = root / "run";
    fs::create_directory(dir);
    program = root / "scrivlet";
    fs::copy_file(SCRIVLET_BINARY, program);
    chmod(program.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ignored)) {
      if (entry.is_directory()) chmod(entry.path().c_str(), 0755);
    }
    fs::remove_all(root, ignored);
  }

  // A traced run in `dir` with `keys`, its standard output and error kept in the root.
  std::unique_ptr<TracedRun> Start(const std::vector<std::string>& args, const std::string& keys,
                                   std::function<bool()> inChild = {}) {
    WriteFile((root / "keys").string(), keys);
    e2e::TracedOptions options;
    options.out = root / "stdout";
    options.err = root / "stderr";
    options.inChild = std::move(inChild);
    return std::make_unique<TracedRun>(program, dir, root / "keys", args, options);
  }
  std::string Out() const { return ReadFile(root / "stdout"); }
  std::string Err() const { return ReadFile(root / "stderr"); }

  // The names in `dir` and below, with the bytes of each regular file.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      files[entry.path().lexically_relative(dir).string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "<dir>";
    }
    return files;
  }
};

// The run's exit status, -1 when it did not exit.
int ExitOf(const TracedRun& run) { return WIFEXITED(run.wstatus) ? WEXITSTATUS(run.wstatus) : -1; }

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
      for (const auto& entry : fs::recursive_directory_iterator(dir)) lchown(entry.path().c_str(), kNobody, kNobody);
      chown(dir.c_str(), kNobody, kNobody);
      asNobody = [] { return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0; };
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
    const auto files = Files();
    if (removed) {
      EXPECT_NE(Out().find("\r\nPath not found in module SCRIVLET at address "), std::string::npos) << Out();
      EXPECT_EQ(Err(), "scrivlet: SUB/OUT.HW: No such file or directory\n");
      EXPECT_EQ(files.size(), 2u);
      continue;
    }
    EXPECT_NE(Out().find("\r\nPath/File access error in module SCRIVLET at address "), std::string::npos) << Out();
    std::smatch left;
    const std::string err = Err();
    ASSERT_TRUE(std::regex_match(err, left, std::regex("scrivlet: SUB/OUT\\.HW: Permission denied; the complete new "
                                                       "output is left as (sub/\\.OUT\\.HW\\.scrivlet-[A-Za-z0-9]{6})\n")))
        << err;
    EXPECT_EQ(files.at("sub/OUT.HW"), "old\r\n");
    const std::string name = left[1];
    ASSERT_EQ(files.count(name), 1u) << name;
    EXPECT_EQ(files.at(name), "first \xC8\r\nsecond\r\n");
  }
}

}  // namespace
