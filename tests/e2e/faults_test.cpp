// The whole program against faults of the file system, of the rules file and of its
// standard streams: each ends with its message and status, never with a crash, a hang or a
// damaged file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/scratch_run.h"

namespace fs = std::filesystem;

namespace {

using Faults = ScratchRunTest;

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
    ASSERT_TRUE(HandToNobody(dir));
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
    ::testing::Values(FileFault{"OutputOnFullDevice", Nothing, {"in.txt"}, "/dev/full\r", "Disk full"},
                      FileFault{"OutputOnFullDeviceDuringTheRun",
                                [](const fs::path& d) {
                                  std::string big;
                                  while (big.size() < 300000) big += "a line of the large input\r\n";
                                  WriteFile(d / "in.txt", big);
                                },
                                {"in.txt"},
                                "/dev/full\r",
                                "Disk full"},
                      FileFault{"ReadOnlyOutputAnsweredYes",
                                [](const fs::path& d) {
                                  WriteFile(d / "out.txt", "old content\r\n");
                                  chmod((d / "out.txt").c_str(), 0444);
                                },
                                {"in.txt"},
                                "out.txt\ry",
                                "Path/File access error",
                                true},
                      FileFault{"OutputInAReadOnlyDirectory",
                                [](const fs::path& d) {
                                  fs::create_directory(d / "locked");
                                  chmod((d / "locked").c_str(), 0555);
                                },
                                {"in.txt"},
                                "locked/out.txt\r",
                                "Path/File access error",
                                true},
                      FileFault{"InputWithoutReadAccess",
                                [](const fs::path& d) { chmod((d / "in.txt").c_str(), 0); },
                                {"in.txt"},
                                "\r",
                                "Path/File access error",
                                true},
                      FileFault{"ControlFileIsADirectory",
                                [](const fs::path& d) {
                                  fs::remove(d / "scrivlet.ini");
                                  fs::create_directory(d / "scrivlet.ini");
                                },
                                {"in.txt"},
                                "\r",
                                "Path/File access error"},
                      FileFault{"DirectoryAsInput",
                                [](const fs::path& d) { fs::create_directory(d / "sub"); },
                                {"sub"},
                                "\r",
                                "Path/File access error"},
                      FileFault{"DirectoryAsOutput",
                                [](const fs::path& d) { fs::create_directory(d / "sub"); },
                                {"in.txt"},
                                "sub\ry",
                                "Path/File access error"},
                      FileFault{"InputInAMissingDirectory", Nothing, {"nodir/in.txt"}, "\r", "Path not found"},
                      FileFault{"OutputInAMissingDirectory", Nothing, {"in.txt"}, "nodir/out.txt\r", "Path not found"},
                      FileFault{"OutputIsASymbolicLinkToTheInput",
                                [](const fs::path& d) { fs::create_symlink("in.txt", d / "link.txt"); },
                                {"in.txt"},
                                "link.txt\ry",
                                "File already open"},
                      FileFault{"OutputIsAHardLinkToTheInput",
                                [](const fs::path& d) { fs::create_hard_link(d / "in.txt", d / "link.txt"); },
                                {"in.txt"},
                                "link.txt\ry",
                                "File already open"},
                      FileFault{
                          "OutputIsTheInputByAnotherPath", Nothing, {"in.txt"}, "./in.txt\ry", "File already open"},
                      FileFault{"SectionOfMoreThan32767Entries",
                                [](const fs::path& d) {
                                  std::string ini = "[LIGATURES]\r\n";
                                  for (int i = 0; i < 32768; ++i) ini += "ab 1\r\n";
                                  WriteFile(d / "scrivlet.ini", ini);
                                },
                                {"in.txt"},
                                "\r",
                                "Overflow"}),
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
  const std::string command =
      helper.string() + " remove-before-open " + dir.string() + " > " + (root / "stdout").string() + " 2>&1";
  const int wstatus = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(wstatus)) << command;
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << ReadFile(root / "stdout");
  EXPECT_EQ(ReadFile(root / "stdout"), "File not found\n");
}

// Random control files: a loaded rule set and a finished run, a preference error, or the
// error stop with one of the program's messages. Never a crash or a hang.
TEST_F(Faults, RandomControlFiles) {
  const std::vector<std::string> messages{"Illegal function call", "Subscript out of range", "Overflow",
                                          "Type mismatch",         "Input past end of file", "Out of memory",
                                          "Out of string space"};
  WriteFile(dir / "in.txt", "off the shelf, then the end\r\nanother line\r\n");
  // Pieces that make the loader's paths likely: headers, numbers of every form, blanks.
  const std::vector<std::string> pieces{"[LIGATURES]",
                                        "[EQUIVALENCES]",
                                        "[PREFERENCES]",
                                        "\r\n",
                                        "\n",
                                        "\r",
                                        " ",
                                        "  ",
                                        "\t",
                                        "&H",
                                        "&O",
                                        "&",
                                        "-",
                                        "+",
                                        ".",
                                        "E",
                                        "d",
                                        "%",
                                        "#",
                                        "!",
                                        "1",
                                        "2",
                                        "3",
                                        "9",
                                        ":",
                                        "0",
                                        "32767",
                                        "65535",
                                        "1E308",
                                        "1E309",
                                        "ff",
                                        "th",
                                        "e",
                                        "a",
                                        "x",
                                        "\x1a",
                                        "NUL"};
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
    const auto before = Snapshot(dir);
    Launch launch = ProgramLaunch(c.args, c.keys);
    launch.err.path = root / "stderr";
    launch.closed = c.closed;
    const Outcome o = Run(launch);
    ASSERT_FALSE(o.timedOut || o.signaled) << Describe(o);
    EXPECT_EQ(o.status, c.status);
    auto after = Snapshot(dir);
    if (!c.output.empty()) {
      EXPECT_EQ(after["IN.HW"], c.output);
      after.erase("IN.HW");
    }
    EXPECT_EQ(after, before);
  }
}

}  // namespace
