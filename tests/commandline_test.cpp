/*
 * Tests how the words of a command line become a mode, its files and its options, or a usage
 * error. Each result is written as one short string and compared with the expected one, so an
 * option that is set without being asked for fails a case just as a missing one does. The first
 * test runs a table of single readings; the second makes several readings in a row to show that
 * they do not affect each other.
 */
#include "driver/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// A command line in short: the mode, then what goes with it.
std::string Describe(const CommandLine& line) {
  // Indexed by the numeric value of Mode, so the words must stand in the order of its enumerators.
  // A mode added or moved there needs the same change here, or the strings name the wrong mode or
  // the index runs past the array.
  static const char* const kModes[] = {"dialogue", "output", "stdout", "batch", "check", "help", "version", "usage"};
  std::string out = kModes[static_cast<int>(line.mode)];
  // A usage error shows its message alone; whatever files or options were read before it are not
  // compared.
  if (line.mode == Mode::usageError) return out + ": " + line.error;
  // Each file has its own brackets, so the two words 'my' and 'letter.txt' cannot pass for one
  // name with a blank. What follows has a fixed order, whatever the order of the arguments: '-q my
  // letter.txt' still ends in ' q'.
  for (const std::string& file : line.files) out += " [" + file + "]";
  if (!line.output.empty()) out += " o=" + line.output;
  if (line.rulesGiven) out += " r=" + line.rules;
  if (line.force) out += " f";
  if (line.quiet) out += " q";
  // Automatic line ends add nothing, so the string does not tell whether they were asked for or
  // left alone.
  if (line.lineEnds != LineEnds::automatic) out += line.lineEnds == LineEnds::dos ? " dos" : " unix";
  return out;
}

TEST(ReadCommandLine, OptionsAsGnuToolsTakeThem) {
  struct Case {
    Words arguments;
    std::string read;
  };
  // In '-qro.ini' the q takes no argument and the r takes the rest of the word, which gives the
  // rules file 'o.ini'. In '-qo' nothing is left for the o, hence the error. Without any option,
  // only a '--' in first place is dropped: 'my -- file' keeps all three words. The same mode given
  // twice, as in '-c -c', is no conflict. '--bogus --help' is an error because the unknown option
  // comes first.
  const Case cases[] = {
      // No option at all: the words of the input name, as they always were.
      {{}, "dialogue"},
      {{"letter.txt"}, "dialogue [letter.txt]"},
      {{"my", "letter.txt"}, "dialogue [my] [letter.txt]"},
      {{"--"}, "dialogue"},
      {{"--", "--help"}, "dialogue [--help]"},
      {{"--", "--", "x"}, "dialogue [--] [x]"},
      {{"my", "--", "file"}, "dialogue [my] [--] [file]"},
      {{"-"}, "dialogue [-]"},
      // Options that go with the dialogue.
      {{"-q", "my", "letter.txt"}, "dialogue [my] [letter.txt] q"},
      {{"my", "-r", "other.ini", "letter.txt"}, "dialogue [my] [letter.txt] r=other.ini"},
      {{"--rules=x.ini", "--quiet", "--", "-q"}, "dialogue [-q] r=x.ini q"},
      {{"--line-ends=unix", "a"}, "dialogue [a] unix"},
      {{"--line-ends", "dos", "a"}, "dialogue [a] dos"},
      // The modes, with grouped, attached and abbreviated options.
      {{"-o", "out.hw", "in.txt"}, "output [in.txt] o=out.hw"},
      {{"-oout.hw"}, "output o=out.hw"},
      {{"--output=out.hw", "-"}, "output [-] o=out.hw"},
      {{"in.txt", "--out", "out.hw"}, "output [in.txt] o=out.hw"},
      {{"-qro.ini", "-o", "x", "y"}, "output [y] o=x r=o.ini q"},
      {{"-c"}, "stdout"},
      {{"-cq", "a", "-", "b"}, "stdout [a] [-] [b] q"},
      {{"--stdout", "--", "-c"}, "stdout [-c]"},
      {{"-b", "a.txt", "B.TXT"}, "batch [a.txt] [B.TXT]"},
      {{"-bf", "a.txt"}, "batch [a.txt] f"},
      {{"--batch", "--force", "a.txt"}, "batch [a.txt] f"},
      {{"--check"}, "check"},
      {{"--check", "-r", "x.ini"}, "check r=x.ini"},
      {{"-c", "-c", "a"}, "stdout [a]"},
      // --help and --version answer whatever else is given; before them a usage error counts.
      {{"--help"}, "help"},
      {{"-h"}, "help"},
      {{"--help", "me"}, "help"},
      {{"-ch"}, "help"},
      {{"--version"}, "version"},
      {{"-V"}, "version"},
      {{"--vers"}, "version"},
      {{"--bogus", "--help"}, "usage: unrecognized option '--bogus'"},
      // Usage errors.
      {{"-v"}, "usage: invalid option -- 'v'"},
      {{"-H"}, "usage: invalid option -- 'H'"},
      {{"-cx"}, "usage: invalid option -- 'x'"},
      {{"--Help"}, "usage: unrecognized option '--Help'"},
      {{"--bogus=1"}, "usage: unrecognized option '--bogus'"},
      {{"-o"}, "usage: option requires an argument -- 'o'"},
      {{"-qo"}, "usage: option requires an argument -- 'o'"},
      {{"--output"}, "usage: option '--output' requires an argument"},
      {{"-r"}, "usage: option requires an argument -- 'r'"},
      {{"--quiet=yes"}, "usage: option '--quiet' doesn't allow an argument"},
      {{"--check=1"}, "usage: option '--check' doesn't allow an argument"},
      {{"--line-ends=mac"}, "usage: invalid argument 'mac' for '--line-ends' (dos, unix or auto)"},
      {{"-o", "x", "a", "b"}, "usage: '-o/--output' takes one input file, not 2"},
      {{"-o", "x", "-c"}, "usage: '-o/--output' and '-c/--stdout' cannot be used together"},
      {{"-b", "-o", "x", "a"}, "usage: '-b/--batch' and '-o/--output' cannot be used together"},
      {{"-c", "-b", "a"}, "usage: '-c/--stdout' and '-b/--batch' cannot be used together"},
      {{"--check", "-c"}, "usage: '--check' and '-c/--stdout' cannot be used together"},
      {{"-b"}, "usage: '-b/--batch' needs at least one file"},
      {{"-b", "a", "-"}, "usage: '-b/--batch' writes beside each file: '-' (standard input) is none"},
      {{"--check", "a"}, "usage: '--check' takes no file (a rules file is given with '-r')"},
      {{"-f", "a"}, "usage: '-f/--force' goes with '-b/--batch' only"},
      {{"-c", "-f"}, "usage: '-f/--force' goes with '-b/--batch' only"},
  };
  for (const Case& c : cases) {
    // Names the arguments of a failing case, since the table's entries have no names of their own.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(Describe(ReadCommandLine(c.arguments)), c.read);
  }
}

// The reading starts afresh each time: what an earlier one left in getopt's state counts
// for nothing.
TEST(ReadCommandLine, EachReadingStartsAfresh) {
  // The order of these three matters. The first fails inside a group of letters, where getopt
  // remembers its place in the word; the second must still begin at its own first word. The third
  // must not show the q of the second.
  EXPECT_EQ(Describe(ReadCommandLine({"-cx"})), "usage: invalid option -- 'x'");
  EXPECT_EQ(Describe(ReadCommandLine({"-q", "a"})), "dialogue [a] q");
  EXPECT_EQ(Describe(ReadCommandLine({"a"})), "dialogue [a]");
}

}  // namespace
