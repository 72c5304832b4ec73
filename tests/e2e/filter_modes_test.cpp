// The modes without the dialogue (-o, -c, -b, --check) as a script or a pipeline uses them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/program.h"
#include "support/waiting.h"

namespace {

const std::string kRules =
    "[LIGATURES]\r\nff -200\r\n[EQUIVALENCES]\r\ne 130 136 137\r\no 149 162\r\na 131 132 133 134\r\n"
    "[PREFERENCES]\r\n3 th 0 200 201\r\n";

std::string Letter() {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "the staff baked a great cake, and more of the offer " + std::to_string(i) + "\r\n";
  return text;
}

// Two outputs compared byte for byte, without printing them whole when they differ.
testing::AssertionResult Same(const std::string& a, const std::string& b) {
  if (a == b) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at " << at;
}

// A directory with the rules and the letter.
struct Work {
  TempDir dir;
  Work() {
    WriteFile(dir / "scrivlet.ini", kRules);
    WriteFile(dir / "letter.txt", Letter());
  }
  std::string operator/(const std::string& name) const { return dir / name; }
};

// What the dialogue writes for `input` with the fixed clock: the reference for every mode.
std::string DialogueOutput(const Work& work, const std::string& input) {
  const auto run = RunScripted("dialogue.out\r", {input}, work.dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string output = ReadFile(work / "DIALOGUE.OUT");
  std::filesystem::remove(work / "DIALOGUE.OUT");
  return output;
}

// A shell command in the work directory with the fixed clock: its standard output, then
// "status N", with standard error kept in the file err.
std::string Shell(const Work& work, const std::string& command) {
  return Capture("cd " + ShellQuote(work.dir.path) + " && export SOURCE_DATE_EPOCH=" + kFixedEpoch +
                 " LANG=C.UTF-8 && S=" + ShellQuote(kBinary) + " && { " + command + "; } 2>err; echo \"status $?\"");
}

TEST(FilterModes, EachModeWritesWhatTheDialogueWrites) {
  Work work;
  const std::string expected = DialogueOutput(work, "letter.txt");
  ASSERT_FALSE(expected.empty());
  ASSERT_FALSE(Same(expected, Letter()));

  auto output = RunScripted("", {"-o", "out.hw", "letter.txt"}, work.dir.path);
  EXPECT_EQ(output.status, 0) << output.err;
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_TRUE(Same(ReadFile(work / "out.hw"), expected));

  auto stdout = RunScripted("", {"-c", "letter.txt"}, work.dir.path);
  EXPECT_EQ(stdout.status, 0) << stdout.err;
  EXPECT_TRUE(Same(stdout.out, expected));

  auto batch = RunScripted("", {"-b", "letter.txt"}, work.dir.path);
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_TRUE(Same(ReadFile(work / "letter.hw"), expected));

  // Standard input, with -c and with -o, given as nothing or as "-".
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-c"}, {"-c", "-"}, {"-qc"}}) {
    auto run = RunScripted(Letter(), args, work.dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Same(run.out, expected));
  }
  auto fromStdin = RunScripted(Letter(), {"--output=in.hw", "-"}, work.dir.path);
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_TRUE(Same(ReadFile(work / "in.hw"), expected));
  // -r names the rules file, in the modes and in the dialogue.
  std::filesystem::rename(work / "scrivlet.ini", work / "my.rules");
  auto rules = RunScripted("", {"-c", "-r", "my.rules", "letter.txt"}, work.dir.path);
  EXPECT_TRUE(Same(rules.out, expected));
  auto dialogue = RunScripted("mine.hw\r", {"--rules=my.rules", "letter.txt"}, work.dir.path);
  EXPECT_EQ(dialogue.status, 0) << dialogue.err;
  EXPECT_NE(dialogue.out.find("as controlled by the file 'my.rules'"), std::string::npos) << dialogue.out;
  EXPECT_TRUE(Same(ReadFile(work / "MINE.HW"), expected));
}

// Every input a filter takes is read as a stream: a pipe, a FIFO, /dev/fd, a shell's
// process substitution; a long line that may stop the run is kept aside meanwhile.
TEST(FilterModes, ReadsPipesFifosAndDescriptors) {
  Work work;
  const std::string expected = DialogueOutput(work, "letter.txt");
  ASSERT_EQ(mkfifo((work / "in.fifo").c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::string command;
  };
  const Case cases[] = {
      {"a pipe to -c", "cat letter.txt | $S -c > out.hw"},
      {"a pipe to -o", "cat letter.txt | $S -o out.hw"},
      {"a FIFO", "{ cat letter.txt > in.fifo & } && $S -c in.fifo > out.hw"},
      {"/dev/fd", "$S -o out.hw /dev/fd/3 3<letter.txt"},
      {"/dev/stdin", "cat letter.txt | $S -c /dev/stdin > out.hw"},
      {"process substitution", "bash -c '$S -c <(cat letter.txt) > out.hw'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(work / "out.hw");
    EXPECT_EQ(Shell(work, "export S; " + c.command), "status 0\n") << ReadFile(work / "err");
    EXPECT_EQ(ReadFile(work / "err"), "");
    EXPECT_TRUE(Same(ReadFile(work / "out.hw"), expected));
  }

  // A line of 3 MB from a pipe, with a rule whose code is no byte (it never matches): read
  // twice, the second time from where it was kept.
  WriteFile(work / "wide.ini", "[LIGATURES]\r\nzzq 999\r\n[EQUIVALENCES]\r\ne 130 136\r\n");
  WriteFile(work / "long.txt", std::string(3'000'000, 'e') + "\r\nshort\r\n");
  const auto reference = RunScripted("", {"-r", "wide.ini", "-o", "ref.hw", "long.txt"}, work.dir.path);
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(Shell(work, "cat long.txt | $S -r wide.ini -c > out.hw"), "status 0\n") << ReadFile(work / "err");
  EXPECT_TRUE(Same(ReadFile(work / "out.hw"), ReadFile(work / "ref.hw")));
  EXPECT_EQ(ReadFile(work / "out.hw").size(), 3'000'000u + 2 + 7);
}

// -c joins its inputs as cat does; an input that cannot be read is said and skipped.
TEST(FilterModes, StdoutJoinsTheInputsAndGoesOnPastAMissingOne) {
  Work work;
  WriteFile(work / "a.txt", "iff\r\n");
  WriteFile(work / "empty.txt", "");
  auto run = RunScripted("", {"-c", "a.txt", "none.txt", "empty.txt", "a.txt"}, work.dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "scrivlet: none.txt: No such file or directory\n");
  EXPECT_EQ(run.out, "i\xc8\r\ni\xc8\r\n");
  // Standard output appended to an input is refused: it would grow while it is read.
  EXPECT_EQ(Shell(work, "$S -c a.txt >> a.txt"), "status 1\n");
  EXPECT_EQ(ReadFile(work / "err"), "scrivlet: a.txt: File already open: the output would be the input itself\n");
  EXPECT_EQ(ReadFile(work / "a.txt"), "iff\r\n");
  // Output appended to another file lands after what it holds.
  WriteFile(work / "log.txt", "before\r\n");
  EXPECT_EQ(Shell(work, "$S -c a.txt >> log.txt && $S -c a.txt >> log.txt"), "status 0\n");
  EXPECT_EQ(ReadFile(work / "log.txt").substr(0, 8), "before\r\n");
  EXPECT_EQ(ReadFile(work / "log.txt"), "before\r\ni\xc8\r\ni\xc8\r\n");
}

TEST(FilterModes, OutputReplacesAFileButNeverTheInput) {
  Work work;
  WriteFile(work / "old.hw", "old\r\n");
  auto run = RunScripted("", {"-o", "old.hw", "letter.txt"}, work.dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(Same(ReadFile(work / "old.hw"), "old\r\n"));

  std::filesystem::create_symlink("letter.txt", work / "link.txt");
  for (const char* same : {"letter.txt", "link.txt", "./letter.txt"}) {
    SCOPED_TRACE(same);
    const auto before = Snapshot(work.dir.path);
    auto refused = RunScripted("", {"-o", same, "letter.txt"}, work.dir.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "scrivlet: " + std::string(same) + ": File already open: the output would be the input itself\n");
    EXPECT_EQ(Snapshot(work.dir.path), before);
  }
  // A failure keeps the old output as it was: an input that is a directory.
  std::filesystem::create_directory(work / "sub");
  WriteFile(work / "old.hw", "old\r\n");
  auto failed = RunScripted("", {"-o", "old.hw", "sub"}, work.dir.path);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "scrivlet: sub: Is a directory\n");
  EXPECT_EQ(ReadFile(work / "old.hw"), "old\r\n");
}

TEST(FilterModes, BatchWritesBesideEachFileAndTriesThemAll) {
  Work work;
  WriteFile(work / "A.TXT", "iff\r\n");
  WriteFile(work / "note", "iff\r\n");
  WriteFile(work / "letter.hw", "kept\r\n");
  WriteFile(work / "x.hw", "me\r\n");
  auto run = RunScripted("", {"-b", "letter.txt", "A.TXT", "missing.txt", "note"}, work.dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "scrivlet: letter.hw: exists and is left alone (-f replaces it)\n"
            "scrivlet: missing.txt: No such file or directory\n");
  EXPECT_EQ(ReadFile(work / "letter.hw"), "kept\r\n");
  EXPECT_EQ(ReadFile(work / "A.HW"), "i\xc8\r\n");
  EXPECT_EQ(ReadFile(work / "note.hw"), "i\xc8\r\n");

  auto forced = RunScripted("", {"-bf", "letter.txt", "x.hw"}, work.dir.path);
  EXPECT_EQ(forced.status, 1);
  EXPECT_EQ(forced.err, "scrivlet: x.hw: File already open: the output would be the input itself\n");
  EXPECT_TRUE(Same(ReadFile(work / "letter.hw"), DialogueOutput(work, "letter.txt")));
  EXPECT_EQ(ReadFile(work / "x.hw"), "me\r\n");
}

// One random source for the invocation: identical files in a batch come out different,
// each going on where the one before left off, as -c of them all does; and the same
// command gives the same outputs again.
TEST(FilterModes, TheDrawsGoOnFromOneInputToTheNext) {
  Work work;
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) WriteFile(work / name, Letter());
  const auto joined = RunScripted("", {"-c", "1.txt", "2.txt", "3.txt"}, work.dir.path);
  ASSERT_EQ(joined.status, 0) << joined.err;
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    auto batch = RunScripted("", {"-bf", "1.txt", "2.txt", "3.txt"}, work.dir.path);
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::string one = ReadFile(work / "1.hw"), two = ReadFile(work / "2.hw"), three = ReadFile(work / "3.hw");
    EXPECT_TRUE(Same(one, DialogueOutput(work, "1.txt")));
    EXPECT_FALSE(Same(one, two));
    EXPECT_FALSE(Same(two, three));
    EXPECT_TRUE(Same(one + two + three, joined.out));
  }
}

TEST(FilterModes, UsageErrorsTouchNothing) {
  Work work;
  const char* const kTry = "Try 'scrivlet --help' for more information.\n";
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", "letter.txt"},
      {"-x"},
      {"-o"},
      {"-o", "x.hw", "letter.txt", "letter.txt"},
      {"-o", "x.hw", "-c"},
      {"-cb", "a"},
      {"-b"},
      {"-f", "letter.txt"},
      {"--check", "x"},
      {"--quiet=1"},
      {"--line-ends=cr"},
      {"-b", "-"},
  };
  const auto before = Snapshot(work.dir.path);
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto run = RunScripted("keys", args, work.dir.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.err.rfind("scrivlet: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), kTry);
    EXPECT_EQ(Snapshot(work.dir.path), before);
  }
}

// Every failure is one line on standard error naming the file and what happened.
TEST(FilterModes, ErrorsSayWhatAndWhere) {
  Work work;
  WriteFile(work / "wide.ini", "; rules\n[LIGATURES]\ne 999\n");
  WriteFile(work / "bad.ini", "[PREFERENCES]\n1a 5\n2ab 97\n");
  WriteFile(work / "empty.ini", "");
  WriteFile(work / "ctl\x01.txt", "abc\r\n\r\nabc\r\ne\r\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-r", "wide.ini", "-c", "letter.txt"},
       1,
       "scrivlet: letter.txt:1: Illegal function call: code 999 of the ligature 'e' (wide.ini:3)\n"},
      {{"-r", "bad.ini", "-c", "letter.txt"},
       1,
       "scrivlet: bad.ini:3: error in preference \"2ab 97\": unequal lengths\n"},
      {{"-r", "empty.ini", "-c", "letter.txt"}, 1, "scrivlet: empty.ini: the rules file is empty"},
      {{"-r", "none.ini", "-b", "letter.txt"}, 1, "scrivlet: none.ini: no such rules file"},
      {{"-r", "wide.ini", "-c", "ctl\x01.txt"},
       1,
       "scrivlet: ctl\\001.txt:4: Illegal function call: code 999 of the ligature 'e' (wide.ini:3)\n"},
      {{"-o", "nodir/x.hw", "letter.txt"}, 1, "scrivlet: nodir/x.hw: Path not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto run = RunScripted("", c.args, work.dir.path);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  std::filesystem::create_directory(work / "bare");
  auto missing = RunScripted("", {"-c", "../letter.txt"}, work / "bare");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("scrivlet: scrivlet.ini: no such rules file (an example is installed as /"),
            std::string::npos)
      << missing.err;
  EXPECT_NE(missing.err.find("share/doc/scrivlet/examples/scrivlet.ini; -r FILE names another rules file)\n"),
            std::string::npos)
      << missing.err;
}

TEST(FilterModes, CheckReportsTheRulesByTheirLines) {
  Work work;
  WriteFile(work / "faulty.ini", "[LIGATURES]\nff 300\n[EQUIVALENCES]\ne abc\n[SETTINGS]\n[PREFERENCES]\n2ab 97\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"--check"},
       0,
       "scrivlet.ini: 1 ligature, 3 equivalences, 1 preference, 1 word start\n"
       "scrivlet.ini: no rule stops or surprises a run\n"},
      {{"--check", "-r", "faulty.ini"},
       1,
       "faulty.ini: 1 ligature, 2 equivalences, 1 preference counted; the rules do not load\n"
       "faulty.ini:2: code 300 of the ligature 'ff' is outside -255..255: a run stops with \"Illegal function "
       "call\" at the first line that needs it\n"
       "faulty.ini:4: 'abc' among the alternatives of 'e' is no number and reads as 0: an 'e' that draws it is "
       "deleted\n"
       "faulty.ini:5: '[SETTINGS]' is no section header ([LIGATURES], [EQUIVALENCES] or [PREFERENCES]): it is read "
       "as an entry of [EQUIVALENCES]\n"
       "faulty.ini:7: Error in preference \"2ab 97\": unequal lengths; a run stops here, before it reads any text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto run = RunScripted("", c.args, work.dir.path);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace

namespace {

// A stop signal ends the run as the signal would, nothing said, with the lines written
// before it in the output under its name.
TEST(FilterModes, AStopSignalEndsTheRunAndKeepsTheOutput) {
  Work work;
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  Launch launch;
  launch.argv = {kBinary, "-o", "out.hw"};
  launch.dir = work.dir.path;
  launch.in.fd = keys[0];
  launch.err.path = work / "err";
  const pid_t pid = Spawn(launch);
  ASSERT_GT(pid, 0);
  close(keys[0]);
  ASSERT_EQ(write(keys[1], "iff\r\n", 5), 5);
  // The output is open once its new file stands beside its name.
  EXPECT_TRUE(WaitUntil([&] { return !OutputBeingWritten(work.dir.path, "out.hw").empty(); }));
  kill(pid, SIGTERM);
  const Outcome o = Reap(pid);
  close(keys[1]);
  ASSERT_TRUE(o.signaled) << Describe(o);
  EXPECT_EQ(o.signal, SIGTERM);
  EXPECT_EQ(ReadFile(work / "err"), "");
  EXPECT_TRUE(std::filesystem::exists(work / "out.hw"));
  EXPECT_TRUE(OutputBeingWritten(work.dir.path, "out.hw").empty());
}

}  // namespace

namespace {

// A SOURCE_DATE_EPOCH that holds no number is said once, its bytes escaped once.
TEST(FilterModes, AFaultySourceDateEpochIsSaidOnce) {
  Work work;
  WriteFile(work / "a.txt", "iff\r\n");
  EXPECT_EQ(Shell(work, "SOURCE_DATE_EPOCH=\"$(printf 'x\\033')\" $S -c a.txt"), "i\xc8\r\nstatus 0\n");
  EXPECT_EQ(ReadFile(work / "err"),
            "scrivlet: SOURCE_DATE_EPOCH is not a number of seconds since 1970 (\"x\\033\"): the clock is used\n");
}

}  // namespace
