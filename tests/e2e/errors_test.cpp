// Scripted runs with standard input or output redirected: every end other than a normal
// one or Esc writes one line to standard error, "scrivlet: " and what happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/program.h"
#include "support/waiting.h"

namespace {

const std::string kRules = "[LIGATURES]\r\nff -200\r\n";
const std::string kLetter = "off the tree\r\n";

// The installed example rules file that a missing rules file points to, as the build
// configured it (the program here is not installed).
std::string ExampleRules() {
  const std::string header = ReadFile(SCRIVLET_BUILD_DIR "/generated/driver/version.h");
  const std::string key = "#define SCRIVLET_EXAMPLES_DIR \"";
  const std::size_t at = header.find(key);
  if (at == std::string::npos) return "?";
  const std::size_t from = at + key.size();
  return header.substr(from, header.find('"', from) - from) + "/scrivlet.ini";
}

TEST(StandardError, OneLineForEachEndThatIsNoSuccess) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string keys;
    std::string rules;  // "-": no scrivlet.ini at all
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"normal end", {"letter.txt"}, "\r", kRules, 0, ""},
      {"Esc", {}, "\x1b", kRules, 0, ""},
      {"no rules file",
       {"letter.txt"},
       "\r",
       "-",
       1,
       "scrivlet: control file 'scrivlet.ini' not found (an example is installed as " + ExampleRules() +
           "; -r FILE names another rules file)\n"},
      {"empty rules file",
       {"letter.txt"},
       "\r",
       "",
       1,
       "scrivlet: control file 'scrivlet.ini' is empty (an example is installed as " + ExampleRules() +
           "; -r FILE names another rules file)\n"},
      {"preference error, key given",
       {},
       "k",
       "[PREFERENCES]\r\n2ab 97\r\n",
       1,
       "scrivlet: scrivlet.ini:2: error in preference \"2ab 97\": unequal lengths\n"},
      {"preference error, no key left",
       {},
       "",
       "[PREFERENCES]\r\n2ab 97\r\n",
       1,
       "scrivlet: scrivlet.ini:2: error in preference \"2ab 97\": unequal lengths\n"},
      {"a stop while loading names the rules file's line",
       {},
       "",
       "; c\n[LIGATURES]\nff 1\n\nfi 99999\n",
       1,
       "scrivlet: scrivlet.ini:5: Overflow\n"},
      {"a code that is no byte names its rule",
       {"letter.txt"},
       "\r",
       "[LIGATURES]\r\nt 999\r\n",
       1,
       "scrivlet: LETTER.TXT:1: Illegal function call: code 999 of the ligature 't' (scrivlet.ini:2)\n"},
      {"keys out at the input prompt",
       {},
       "lett",
       kRules,
       1,
       "scrivlet: standard input ended at the prompt \"Enter input filename:\"\n"},
      {"keys out at a missing input",
       {"none.txt"},
       "",
       kRules,
       1,
       "scrivlet: standard input ended at the message \"Input file NONE.TXT doesn't exist\"\n"},
      {"keys out at the output prompt",
       {"letter.txt"},
       "",
       kRules,
       1,
       "scrivlet: standard input ended at the prompt \"Enter output filename:\"\n"},
      {"keys out at the same name",
       {"letter.txt"},
       "letter.txt\r",
       kRules,
       1,
       "scrivlet: standard input ended at the message \"Output and input filenames must be different\"\n"},
      {"keys out at the overwrite question",
       {"letter.txt"},
       "old.hw\r",
       kRules,
       1,
       "scrivlet: standard input ended at the question \"OK to overwrite OLD.HW? (y/N)\"\n"},
      {"error report: path not found",
       {"letter.txt"},
       "nodir/x.txt\r",
       kRules,
       1,
       "scrivlet: NODIR/X.TXT: Path not found\n"},
      {"error report: a directory", {"letter.txt"}, "sub\r", kRules, 1, "scrivlet: SUB: Is a directory\n"},
      {"error report: wildcard", {"letter.txt"}, "*.hw\r", kRules, 1, "scrivlet: *.HW: Bad file name\n"},
      {"error report: input ends at once",
       {"ctrlz.txt"},
       "\r",
       kRules,
       1,
       "scrivlet: CTRLZ.TXT: Input past end of file\n"},
      // Control bytes of a name or a rules line never reach the terminal as they are.
      {"a name with control bytes",
       {"\x1b]2;PWNED\a\x1b[2J"},
       "",
       kRules,
       1,
       "scrivlet: standard input ended at the message \"Input file \\033]2;PWNED\\a\\033[2J doesn't exist\"\n"},
      {"a rules line with control bytes",
       {},
       "",
       "[PREFERENCES]\r\na\x1b[2J 97\r\n",
       1,
       "scrivlet: scrivlet.ini:2: error in preference \"a\\033[2J 97\": unequal lengths\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.rules != "-") WriteFile(dir / "scrivlet.ini", c.rules);
    WriteFile(dir / "letter.txt", kLetter);
    WriteFile(dir / "old.hw", "old\r\n");
    WriteFile(dir / "ctrlz.txt", "\x1a");
    mkdir((dir / "sub").c_str(), 0755);
    const auto result = RunScripted(c.keys, c.args, dir.path, {.fixedClock = false});
    EXPECT_EQ(result.status, c.status) << result.out;
    EXPECT_EQ(result.err, c.err) << result.out;
  }
}

// The output is a pipe whose reader goes away at once: "Disk full" in the report, as the
// screen has always said, and the system's "Broken pipe" on standard error.
TEST(StandardError, AWriteToAPipeWithoutReaderIsABrokenPipe) {
  TempDir dir;
  WriteFile(dir / "scrivlet.ini", kRules);
  std::string letter;
  for (int i = 0; i < 100000; ++i) letter += kLetter;  // far more than a pipe holds
  WriteFile(dir / "letter.txt", letter);
  ASSERT_EQ(mkfifo((dir / "out.pipe").c_str(), 0644), 0);
  // Opens the pipe once the program opens it for writing, and closes it without reading.
  std::thread reader([&] { close(open((dir / "out.pipe").c_str(), O_RDONLY)); });
  const auto result = RunScripted("out.pipe\r", {"letter.txt"}, dir.path, {.fixedClock = false});
  // Should the program never open the pipe, this lets the reader go.
  const int release = open((dir / "out.pipe").c_str(), O_WRONLY | O_NONBLOCK);
  if (release >= 0) close(release);
  reader.join();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("\r\nDisk full in module SCRIVLET at address "), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "scrivlet: OUT.PIPE: Broken pipe\n");
}

// A stop signal while the run waits for a key on redirected input.
TEST(StandardError, AStopSignalIsNamed) {
  TempDir dir;
  WriteFile(dir / "scrivlet.ini", kRules);
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  const int out = memfd_create("out", MFD_CLOEXEC), err = memfd_create("err", MFD_CLOEXEC);
  Launch launch;
  launch.argv = {kBinary};
  launch.dir = dir.path;
  launch.in.fd = keys[0];
  launch.out.fd = out;
  launch.err.fd = err;
  const pid_t pid = Spawn(launch);
  ASSERT_GT(pid, 0);
  close(keys[0]);
  // Waits until the program has asked for the input name (its keys stay open and empty).
  EXPECT_TRUE(WaitUntil([&] { return ReadAll(out).find("Enter input filename:") != std::string::npos; }));
  kill(pid, SIGTERM);
  const Outcome o = Reap(pid);
  close(keys[1]);
  ASSERT_TRUE(o.signaled) << Describe(o);
  EXPECT_EQ(o.signal, SIGTERM);
  EXPECT_EQ(ReadAll(err), "scrivlet: stopped by SIGTERM\n");
  close(out);
  close(err);
}

}  // namespace
