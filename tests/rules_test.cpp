/*
 * Feeds small rule files, written as byte strings, to LoadRules and compares the outcome of each
 * with one expected string. Check takes a list of cases and passes each to Load, which writes the
 * bytes to scrivlet.ini, loads them and turns a result or a stop into text; Describe does this for
 * the tables. Tests of the slot contents and of the lookup in the current directory call LoadRules
 * directly.
 */
#include "rules/rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/runstop.h"
#include "io/streams.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// The tables in a compact form: L[text]code, E base,alternatives..., P[pattern]codes...,
// W[pattern]preference, separated by blanks.
std::string Describe(const RuleSet& rules) {
  // Tables come out in this fixed order whatever the order of sections in the file, and empty
  // tables add nothing, so a file without entries gives "".
  std::string out;
  auto add = [&out](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
  for (const LigatureRule& rule : rules.ligatures) {
    add("L[" + rule.text + "]" + std::to_string(rule.code));
  }
  for (const EquivalenceRule& rule : rules.equivalences) {
    std::string item = "E";
    // choiceCount includes the base, which stands in codes[0]: "e 130 136 137" has a count of 4
    // and gives E101,130,136,137. Slots past the count hold 0 and must not be printed.
    for (int i = 0; i < rule.choiceCount; ++i) {
      item += (i ? "," : "") + std::to_string(rule.codes[static_cast<std::size_t>(i)]);
    }
    add(item);
  }
  for (const PreferenceRule& rule : rules.preferences) {
    std::string item = "P[" + rule.pattern + "]";
    for (std::size_t i = 0; i < rule.codes.size(); ++i) {
      item += (i ? "," : "") + std::to_string(rule.codes[i]);
    }
    add(item);
  }
  // The preference number counts from 1 in file order. With "3 th 0 200 201" as the second
  // preference, the pattern " th" gives P[ th] and also W[th]2, without its leading blank.
  for (const WordStartEntry& entry : rules.wordStarts) {
    add("W[" + entry.pattern + "]" + std::to_string(entry.preference));
  }
  return out;
}

// What loading the bytes gives: the tables, the message of an error stop, or the reported
// preference line followed by the end status.
std::string Load(const TempDir& dir, const Bytes& bytes) {
  LineReader reader = OpenReader(dir.File("scrivlet.ini", bytes));
  // Declared outside the try block so that lines reported before a stop can still be read in the
  // handler.
  std::vector<Bytes> reported;
  try {
    RuleSet rules = LoadRules(reader, [&](const Bytes& line) { reported.push_back(line); });
    // A report has to be followed by a stop. This text matches no expected result, so a load that
    // reports and then returns fails its case.
    if (!reported.empty()) return "reported but returned";
    return Describe(rules);
  } catch (const RunStop& stop) {
    // An error stop gives its message alone; lines reported before it do not show in the result.
    if (stop.error) return stop.message;
    std::string out = "report";
    for (const Bytes& line : reported) out += "[" + line + "]";
    return out + " end " + std::to_string(stop.status);
  }
}

struct LoadCase {
  const char* name;
  Bytes file;
  std::string result;
};

void Check(const std::vector<LoadCase>& cases) {
  // One directory serves the whole list, as each case writes its bytes under the same file name.
  TempDir dir;
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(dir, c.file), c.result);
  }
}

TEST(LoadRules, SectionsAndLayout) {
  // Blanks around a header and its letter case do not matter, but blanks inside the brackets or a
  // leading tab make it an entry. "[ LIGATURES ]" is then split at its first blank into the text
  // "[" and a rest that is no number, hence L[[]0. Entries before the first header are ignored.
  Check({
      {"all three, with a comment block, blank lines and indents",
       "; comment\r\nff 9\r\n\r\n  [ligatures]  \r\nff -200\r\n   \r\n  fi 300\r\n"
       "[Equivalences]\r\n\r\ne 130 136 137\r\n  ea 130\r\n"
       "[PREFERENCES]\r\n2th 116 -104\r\n3 th 0 200 201\r\n",
       "L[ff]-200 L[fi]300 E101,130,136,137 E101,130 P[th]116,-104 P[ th]0,200,201 W[th]2"},
      {"no header at all", "ff 1\r\n[ LIGATURES ]\r\ne 5\r\n", ""},
      {"headers that are not headers become entries",
       "[LIGATURES]\r\nff 1\r\n[ LIGATURES ]\r\n[LIGATURES];\r\n[LIGATURES] x\r\n"
       "\t[LIGATURES]\r\n",
       "L[ff]1 L[[]0 L[[LIGATURES];]0 L[[LIGATURES]]0 L[\t[LIGATURES]]0"},
      {"a tab line is an entry", "[EQUIVALENCES]\r\n\t\r\n", "E9"},
      {"empty sections", "[LIGATURES]\r\n[EQUIVALENCES]\r\n\r\n[PREFERENCES]\r\n1a 5", "P[a]5"},
      {"ctrl-z first", "\x1a[LIGATURES]\r\n", "Input past end of file"},
      {"ctrl-z ends the file", "[LIGATURES]\r\nff 1\r\n\x1agg 2\r\n", "L[ff]1"},
  });
}

// Whichever editor saved the file: a line ends at CR LF, at CR alone or at LF alone.
TEST(LoadRules, LineEndsOfAnyEditor) {
  using namespace std::string_literals;
  const std::string all = "L[ff]-200 E101,130,136 P[ th]0,200,201 W[th]1";
  // Puts the same line end after each of the seven lines, so the rows that use it differ in
  // nothing else.
  auto file = [](const std::string& end) {
    return "; comment" + end + "[LIGATURES]" + end + "ff -200" + end + "[EQUIVALENCES]" + end + "e 130 136" + end +
           "[PREFERENCES]" + end + "3 th 0 200 201" + end;
  };
  // Extra line ends only make blank lines, which are skipped, so LF CR and CR CR LF leave the
  // entries unchanged. The row with zero bytes needs the s suffix, because a plain literal would
  // be cut at the first one.
  Check({
      {"cr lf", file("\r\n"), all},
      {"cr alone", file("\r"), all},
      {"lf alone", file("\n"), all},
      {"mixed", "[LIGATURES]\nff -200\r\n[EQUIVALENCES]\re 130 136\n[PREFERENCES]\r\n3 th 0 200 201", all},
      {"lf cr is two line ends", "[LIGATURES]\n\rff 1\n\rgg 2\n\r", "L[ff]1 L[gg]2"},
      {"cr cr lf is two line ends", "[LIGATURES]\r\r\nff 1\r\r\ngg 2", "L[ff]1 L[gg]2"},
      {"lf lines, a ctrl-z ends the file", "[LIGATURES]\nff 1\n\x1agg 2\n", "L[ff]1"},
      {"lf lines, bytes 0 dropped", "[LIG\0ATURES]\nf\0f 1\n"s, "L[ff]1"},
      {"a preference error on an lf line", "[PREFERENCES]\n2ab 97\n1a 5\n", "report[2ab 97] end 1"},
      {"only lf line ends, nothing else", "\n\n\n", ""},
  });
}

TEST(LoadRules, Entries) {
  // Blanks inside a ligature's number are skipped, so "1 2" reads as 12, and "12x" stops at the x.
  // A preference's length is its first character's code less 48: ':' gives 10, and 'A' gives 17,
  // which takes the whole rest of the line. So "Aab 1 2" has a six-byte pattern and no codes and
  // is reported, while "Ax" passes, since a one-byte pattern without a code gets 0.
  Check({
      {"ligatures", "[LIGATURES]\r\nff -200\r\nff\r\nf f 300\r\nffi 1 2\r\nffi 12x\r\nst &H41\r\n",
       "L[ff]-200 L[ff]0 L[f]0 L[ffi]12 L[ffi]12 L[st]65"},
      {"equivalences", "[EQUIVALENCES]\r\ne\r\nea 130\r\n\x82 1 2 3 4 5 6 7 8 9 10\r\n",
       "E101 E101,130 E130,1,2,3,4,5,6,7,8,9,10"},
      {"11th alternative", "[EQUIVALENCES]\r\ne 1 2 3 4 5 6 7 8 9 10 11\r\n", "Subscript out of range"},
      {"preferences that pass", "[PREFERENCES]\r\n1a\r\nAx\r\n2ab97 98\r\n1  5\r\n:abcdefghij 1 2 3 4 5 6 7 8 9 10\r\n",
       "P[a]0 P[x]0 P[ab]97,98 P[ ]5 P[abcdefghij]1,2,3,4,5,6,7,8,9,10 W[]4"},
      {"11th code", "[PREFERENCES]\r\n:abcdefghij 1 2 3 4 5 6 7 8 9 10 11\r\n", "Subscript out of range"},
      {"length character below '0'", "[PREFERENCES]\r\n1a 5\r\n#x 1\r\n", "Illegal function call"},
      {"minus as length character", "[PREFERENCES]\r\n-x\r\n", "Illegal function call"},
      {"length 0", "[PREFERENCES]\r\n0 5\r\n", "report[0 5] end 1"},
      {"no codes for two bytes", "[PREFERENCES]\r\n  2ab   \r\n", "report[2ab] end 1"},
      {"too many codes", "[PREFERENCES]\r\n2ab 97 98 99\r\n", "report[2ab 97 98 99] end 1"},
      {"letter as length", "[PREFERENCES]\r\nAab 1 2\r\n", "report[Aab 1 2] end 1"},
      {"code overflow", "[LIGATURES]\r\nff 32768\r\n", "Overflow"},
      {"type mismatch", "[EQUIVALENCES]\r\ne 65.0%\r\n", "Type mismatch"},
  });
}

TEST(LoadRules, RepeatedSections) {
  // A run is as long as the count over all sections of its kind. In the last case that is 3: the
  // first run takes e, x and the [LIGATURES] line, then "ff 1" starts another, which gives E102,1
  // E91 E97,1.
  Check({
      // The first run reads on through the repeated header; the next entry line starts
      // a second run that fills the entries again from the first.
      {"a run takes the header after it as an entry",
       "[LIGATURES]\r\nff 1\r\n[LIGATURES]\r\ngg 2\r\n[EQUIVALENCES]\r\n", "L[gg]2 L[[EQUIVALENCES]]0"},
      {"a second run that meets the end of the file",
       "[LIGATURES]\r\nff 1\r\n[EQUIVALENCES]\r\ne 130\r\n[LIGATURES]\r\nfi 2\r\n", "Input past end of file"},
      // The ligature is counted under its header, but its line is taken by the
      // equivalence run: it is never filled and is not kept as a rule.
      {"a ligature never filled is dropped",
       "[EQUIVALENCES]\r\ne 130\r\nx\r\n[LIGATURES]\r\nff 1\r\n[EQUIVALENCES]\r\na 1\r\n", "E102,1 E91 E97,1"},
  });
}

TEST(LoadRules, SectionCountsAreSixteenBit) {
  TempDir dir;
  Bytes entries;
  for (int i = 0; i < 32767; ++i) entries += "e\r\n";
  // 32767 is the largest signed 16-bit count. Comparing only the first nine characters, two
  // entries, shows that the load succeeded without spelling out the whole table.
  EXPECT_EQ(Load(dir, "[EQUIVALENCES]\r\n" + entries).substr(0, 9), "E101 E101");
  EXPECT_EQ(Load(dir, "[EQUIVALENCES]\r\n" + entries + "e\r\n"), "Overflow");
}

TEST(LoadRules, UnfilledEquivalenceSlotsHoldZero) {
  TempDir dir;
  LineReader reader = OpenReader(dir.File("scrivlet.ini", "[EQUIVALENCES]\r\ne 130 7\r\n"));
  RuleSet rules = LoadRules(reader, [](const Bytes&) {});
  // An ASSERT, because the next line indexes the table and must not run when it is empty.
  ASSERT_EQ(rules.equivalences.size(), 1u);
  const EquivalenceRule& rule = rules.equivalences[0];
  EXPECT_EQ(rule.choiceCount, 3);
  // Starts at 3, after the base and the alternatives 130 and 7.
  for (std::size_t i = 3; i < rule.codes.size(); ++i) EXPECT_EQ(rule.codes[i], 0);
}

TEST(LoadRules, ReadsScrivletIniInTheCurrentDirectory) {
  TempDir dir;
  dir.File("scrivlet.ini", "[LIGATURES]\r\nth 200\r\n");
  const fs::path before = fs::current_path();
  // This overload gets no reader, so the file is found through the current directory. That
  // directory belongs to the whole process and has to be set back for the tests that follow.
  fs::current_path(dir.path);
  std::string result;
  // A stop is caught here so that the directory is still restored below; its message then shows up
  // in the failed comparison.
  try {
    result = Describe(LoadRules([](const Bytes&) {}));
  } catch (const RunStop& stop) {
    result = stop.message;
  }
  fs::current_path(before);
  EXPECT_EQ(result, "L[th]200");
}

}  // namespace
