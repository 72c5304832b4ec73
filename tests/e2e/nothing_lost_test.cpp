// Nothing lost: whatever ends a run, the output is whole or not there, an old output stays
// as it was until a run ends well, and a name means the file it names (aliases of the
// input, links, devices, names as written).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/program.h"
#include "support/scratch_run.h"
#include "support/traced_run.h"

namespace fs = std::filesystem;

namespace {

using Faults = ScratchRunTest;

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

// A shell command's output and error, its last line end dropped; after "!" when it fails.
std::string Shell(const std::string& command) {
  int status = 0;
  std::string out = Capture(command + " 2>&1", &status);
  if (status != 0) return "!" + out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A loop device on a file of `image` (64 KiB of zeros unless given), `disk.img` in the
// run's directory; "" or the reason it cannot be had.
std::string AttachLoopDevice(const fs::path& dir, Scene& scene,
                             const std::string& image = std::string(64 << 10, '\0')) {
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
  const std::string options = "lowerdir=" + (dir / "lower").string() + ",upperdir=" + (dir / "upper").string() +
                              ",workdir=" + (dir / "work").string();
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
  bool utf8 = false;  // a UTF-8 locale
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t memoryLimit = RLIM_INFINITY;  // of the address space (ulimit -v)
};

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

class NothingLost : public Faults, public ::testing::WithParamInterface<LossCase> {
 protected:
  // One scripted run as Faults::Run makes it, in the locale and under the limit of `c`.
  Outcome RunCase(const LossCase& c, const Scene& scene) {
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(scene.Fill(a));
    Launch launch = ProgramLaunch(args, scene.Fill(c.keys));
    launch.unset = {"LC_ALL", "LC_CTYPE"};
    launch.env = scene.env;
    launch.env["LANG"] = c.utf8 ? "C.UTF-8" : "C";
    // SIGXFSZ keeps its default: the program itself makes the write fail instead.
    launch.fileSizeLimit = c.fileSizeLimit;
    launch.memoryLimit = c.memoryLimit;
    launch.inChild = [asNobody = c.asNobody] {
      umask(022);
      return !asNobody || BecomeNobody();
    };
    return Run(launch);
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
  if (c.asNobody) {
    ASSERT_TRUE(HandToNobody(dir));
  }
  const auto before = Snapshot(dir, true);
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
  EXPECT_EQ(Snapshot(dir, true), expected);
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
                 {"letter.txt"},
                 "\r",
                 0,
                 "Reading from text file LETTER.TXT",
                 {{"LETTER.HW", "0644 lower \xC8\r\n"}}},
        LossCase{"GivenCapitalsReadsItsOwnFile",
                 Files({{"letter.txt", "lower ff\r\n"}, {"LETTER.TXT", "upper ff\r\n"}}),
                 {"LETTER.TXT"},
                 "\r",
                 0,
                 "Reading from text file LETTER.TXT",
                 {{"LETTER.HW", "0644 upper \xC8\r\n"}}},
        LossCase{"TypedNameAsTyped",
                 Files({{"letter.txt", "lower ff\r\n"}, {"LETTER.TXT", "upper ff\r\n"}}),
                 {},
                 "letter.txt\r\r",
                 0,
                 "Reading from text file LETTER.TXT",
                 {{"LETTER.HW", "0644 lower \xC8\r\n"}}},
        LossCase{"DirectoryWithoutReadPermission",
                 [](const fs::path& d, Scene& scene) {
                   WriteFile(d / "letter.txt", "hidden ff\r\n");
                   chmod((d / "letter.txt").c_str(), 0644);
                   chmod(d.c_str(), 0333);  // may be searched and written, not listed
                   scene.undo.push_back([d] { chmod(d.c_str(), 0755); });
                   return std::string();
                 },
                 {"letter.txt"},
                 "\r",
                 0,
                 "Reading from text file LETTER.TXT",
                 {{"LETTER.HW", "0644 hidden \xC8\r\n"}},
                 true},
        LossCase{"NameThatIsNotUtf8",
                 Files({{"raw\xE9.txt", "raw ff\r\n"}}),
                 {"raw\xE9.txt"},
                 "\r",
                 0,
                 "Reading from text file RAW?.TXT",
                 {{"RAW\xE9.HW", "0644 raw \xC8\r\n"}},
                 false,
                 true},
        LossCase{"NameOutsideTheCodePage",
                 Files({{"\xE6\x97\xA5\xE6\x9C\xAC.txt", "far ff\r\n"}}),
                 {"\xE6\x97\xA5\xE6\x9C\xAC.txt"},
                 "\r",
                 0,
                 "Reading from text file ??.TXT",
                 {{"\xE6\x97\xA5\xE6\x9C\xAC.HW", "0644 far \xC8\r\n"}},
                 false,
                 true},
        // The rules file saved with LF line ends.
        LossCase{"RulesFileWithLfLineEnds",
                 [](const fs::path& d, Scene&) {
                   WriteFile(d / "scrivlet.ini", "; rules\n[LIGATURES]\nff -200\n");
                   WriteFile(d / "in.txt", "off\r\n");
                   chmod((d / "in.txt").c_str(), 0644);
                   return std::string();
                 },
                 {"in.txt"},
                 "\r",
                 0,
                 "Reading from text file IN.TXT",
                 {{"IN.HW", "0644 o\xC8\r\n"}}},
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
                 {"in.txt"},
                 "\ry",
                 1,
                 "Illegal function call in module SCRIVLET",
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
                 {"in.txt"},
                 "\ry",
                 1,
                 "Disk full in module SCRIVLET",
                 {},
                 false,
                 false,
                 64 << 10},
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
                 {"@DEV"},
                 "out.hw\ry",
                 1,
                 "Disk full in module SCRIVLET",
                 {}},
        LossCase{"MemoryLimitKeepsTheOldOutput",
                 [](const fs::path& d, Scene& scene) {
                   Files({{"IN.HW", "old\r\n"}})(d, scene);
                   return Files({{"in.txt", "first\r\n" + std::string(16u << 20, 'f') + "\r\nlast\r\n"}})(d, scene);
                 },
                 {"in.txt"},
                 "\ry",
                 1,
                 "Out of memory in module SCRIVLET",
                 {},
                 false,
                 false,
                 RLIM_INFINITY,
                 32u << 20},
        LossCase{"SymbolicLinkWrittenThrough",
                 [](const fs::path& d, Scene& scene) {
                   Files({{"in.txt", "new ff\r\n"}, {"real/target.hw", "old\r\n"}})(d, scene);
                   fs::create_symlink("real/target.hw", d / "link.hw");
                   return std::string();
                 },
                 {"in.txt"},
                 "link.hw\ry",
                 0,
                 "OK to overwrite LINK.HW? (y/N)",
                 {{"real/target.hw", "0644 new \xC8\r\n"}}},
        LossCase{"HardLinkedOutputGetsANewFile",
                 [](const fs::path& d, Scene& scene) {
                   Files({{"in.txt", "new ff\r\n"}, {"out.hw", "old\r\n"}})(d, scene);
                   fs::create_hard_link(d / "out.hw", d / "other.hw");
                   return std::string();
                 },
                 {"in.txt"},
                 "out.hw\ry",
                 0,
                 "OK to overwrite OUT.HW? (y/N)",
                 {{"out.hw", "0644 new \xC8\r\n"}}},
        // Aliases and devices.
        LossCase{"OverlayAliasOfTheInput",
                 MountOverlay,
                 {"merged/letter.txt"},
                 "lower/letter.txt\ry",
                 1,
                 "File already open in module SCRIVLET",
                 {}},
        LossCase{"BlockDeviceAskedFirst",
                 [](const fs::path& d, Scene& scene) {
                   Files({{"in.txt", "new ff\r\n"}})(d, scene);
                   return AttachLoopDevice(d, scene);
                 },
                 {"in.txt"},
                 "@DEV\rn\x1b",
                 0,
                 "OK to overwrite @UPPERDEV? (y/N)",
                 {}},
        LossCase{"BlockDeviceWrittenDirectly",
                 [](const fs::path& d, Scene& scene) {
                   Files({{"in.txt", "new ff\r\n"}})(d, scene);
                   return AttachLoopDevice(d, scene);
                 },
                 {"in.txt"},
                 "@DEV\ry",
                 0,
                 "OK to overwrite @UPPERDEV? (y/N)",
                 {{"disk.img", "0644 new \xC8\r\n" + std::string((64 << 10) - 7, '\0')}}}),
    [](const auto& info) { return std::string(info.param.name); });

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
  Launch launch;
  launch.argv = {program.string(), "in1.txt"};
  launch.dir = dir.string();
  launch.in.path = (root / "keys").string();
  const Outcome second = Run(launch);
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
