/*
 * Tests what a rules check reports about a rules file and which line each loaded entry remembers.
 * The rules files are short strings put into a temporary directory and read through a LineReader,
 * so blank lines and line ends take part in the line numbers. The first test joins the findings of
 * each case into one string and compares it whole, so order, wording and a missing or extra
 * finding all count. The other two look at the counts of a loaded rule set and at the line tables
 * beside its entries.
 */
#include "rules/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/streams.h"
#include "support/files.h"

namespace {

// The findings of a check as "LINE!text" for a stop and "LINE:text" otherwise, one a line.
std::string Findings(const RulesCheck& check) {
  std::string out;
  // The findings keep the order in which the check lists them, and each ends with a newline, so a
  // check that finds nothing gives an empty string.
  for (const RuleFinding& f : check.findings) out += std::to_string(f.line) + (f.stops ? "!" : ":") + f.text + "\n";
  return out;
}

RulesCheck CheckBytes(const TempDir& dir, const std::string& bytes) {
  LineReader reader = OpenReader(dir.File("rules.ini", bytes));
  return CheckRules(reader);
}

TEST(CheckRules, NamesEveryRuleThatStopsOrSurprisesARunByItsLine) {
  struct Case {
    const char* name;
    std::string file;
    // Not the same as having no '!' among the findings: 'ff 300' loads, yet its finding is marked
    // as a stop, because a run fails only at the first line that needs the code.
    bool loads;
    std::string findings;
  };
  // '12x' reads as 12, since reading stops at the x, so 'st' has no finding. 'f f 300' is cut at
  // its first blank, which leaves 'f 300' as the code; no digit comes before that f, so it reads
  // as 0. '[ 93' begins like a header but is a ligature '[' with code 93, and no finding is
  // expected. An equivalence has 11 slots with the base in slot 0, so ten alternatives fit and an
  // eleventh would need slot 11.
  const Case cases[] = {
      {"sound rules", "; my rules\n[LIGATURES]\nff -200\n[EQUIVALENCES]\ne 130 136\n[PREFERENCES]\n3 th 0 200 201\n",
       true, ""},
      {"codes outside -255..255, in every table",
       "[LIGATURES]\r\nff 300\r\nfi -200\r\n[EQUIVALENCES]\r\ne 130 999\r\n\r\na 1 -256 2\r\n[PREFERENCES]\r\n2th 116 "
       "400\r\n",
       true,
       "2!code 300 of the ligature 'ff' is outside -255..255: a run stops with \"Illegal function call\" at the first "
       "line that needs it\n"
       "5!code 999 of the alternatives of 'e' is outside -255..255: a run stops with \"Illegal function call\" at the "
       "first line that needs it\n"
       "7!code -256 of the alternatives of 'a' is outside -255..255: a run stops with \"Illegal function call\" at the "
       "first line that needs it\n"
       "9!code 400 of the preference 'th' is outside -255..255: a run stops with \"Illegal function call\" at the "
       "first line that needs it\n"},
      {"tokens without digits read as 0",
       "[EQUIVALENCES]\ne abc\n[LIGATURES]\nff\nf f 300\nst 12x\n[PREFERENCES]\n2th 116 x\n", true,
       "2:'abc' among the alternatives of 'e' is no number and reads as 0: an 'e' that draws it is deleted\n"
       "4:the ligature 'ff' has no code and reads as 0: every 'ff' is deleted\n"
       "5:'f 300' as the code of the ligature 'f' is no number and reads as 0: every 'f' is deleted\n"
       "8:'x' among the codes of the preference 'th' is no number and reads as 0: that character of every 'th' is "
       "deleted\n"},
      {"lines that look like headers and are none",
       "[SETTINGS]\n[LIGATURES]\nff 1\n[ LIGATURES ]\n  [Ligature] \n[ 93\n", true,
       "1:'[SETTINGS]' is no section header ([LIGATURES], [EQUIVALENCES] or [PREFERENCES]): it is ignored, as it "
       "stands before the first header\n"
       "4:'[ LIGATURES ]' is no section header ([LIGATURES], [EQUIVALENCES] or [PREFERENCES]): it is read as an entry "
       "of [LIGATURES]\n"
       "4:'LIGATURES ]' as the code of the ligature '[' is no number and reads as 0: every '[' is deleted\n"
       "5:'[Ligature]' is no section header ([LIGATURES], [EQUIVALENCES] or [PREFERENCES]): it is read as an entry of "
       "[LIGATURES]\n"
       "5:the ligature '[Ligature]' has no code and reads as 0: every '[Ligature]' is deleted\n"},
      {"a section given twice: its first run reads on into the next section",
       "[LIGATURES]\nff 1\n[EQUIVALENCES]\ne 130\n[LIGATURES]\nfi 2\nfl 3\n", false,
       "5:section [LIGATURES] stands a second time (first at line 1): the first one's entries are read on past its "
       "end, headers and all\n"
       "7!Input past end of file; a run stops here, before it reads any text\n"},
      {"a preference whose lengths differ stops the loading there",
       "[EQUIVALENCES]\ne 999\n[PREFERENCES]\n2th 1 2\n\n2ab 97\n1a 5\n", false,
       "2!code 999 of the alternatives of 'e' is outside -255..255: a run stops with \"Illegal function call\" at the "
       "first line that needs it\n"
       "6!Error in preference \"2ab 97\": unequal lengths; a run stops here, before it reads any text\n"},
      {"an overflow", "[LIGATURES]\nff 1\nfi 32768\n", false,
       "3!Overflow; a run stops here, before it reads any text\n"},
      {"an eleventh alternative", "[EQUIVALENCES]\n\ne 1 2 3 4 5 6 7 8 9 10 11\n", false,
       "3!Subscript out of range; a run stops here, before it reads any text\n"},
      {"a length character below '0'", "[PREFERENCES]\n#x 1\n", false,
       "2!Illegal function call; a run stops here, before it reads any text\n"},
      {"a section given twice that runs into the end", "[LIGATURES]\nff 1\n[LIGATURES]\nfi 2\n", false,
       "3:section [LIGATURES] stands a second time (first at line 1): the first one's entries are read on past its "
       "end, headers and all\n"
       "3:the ligature '[LIGATURES]' has no code and reads as 0: every '[LIGATURES]' is deleted\n"
       "4!Input past end of file; a run stops here, before it reads any text\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RulesCheck check = CheckBytes(dir, c.file);
    EXPECT_EQ(check.loads, c.loads);
    EXPECT_EQ(Findings(check), c.findings);
  }
}

TEST(CheckRules, CountsWhatTheTablesHold) {
  TempDir dir;
  // The '3' of '3 th' counts the leading blank, so its pattern has three bytes and needs three
  // codes. That blank also makes it a word start, so the entry counts both among the 2 preferences
  // and as the 1 word start.
  const RulesCheck check =
      CheckBytes(dir, "[LIGATURES]\nff 1\nfi 2\n[EQUIVALENCES]\ne 130\n[PREFERENCES]\n3 th 0 1 2\n2ab 1 2\n");
  EXPECT_TRUE(check.loads);
  EXPECT_EQ(DescribeCounts(check.rules), "2 ligatures, 1 equivalence, 2 preferences, 1 word start");
  // An empty rule set shows that zero takes the plural, as 2 does above; only 1 takes the
  // singular.
  EXPECT_EQ(DescribeCounts(RuleSet()), "0 ligatures, 0 equivalences, 0 preferences, 0 word starts");
}

// Every entry carries the line it was read from, through blank lines, comments, indents
// and CR, LF or CR LF line ends; an entry filled again by a repeated header takes its new line.
TEST(LoadRules, EachEntryKnowsItsLine) {
  TempDir dir;
  LineReader reader = OpenReader(dir.File("rules.ini",
                                          "; c\r\n\r\n[LIGATURES]\nff 1\r  fi 2\n[EQUIVALENCES]\r\n\r\n\re 130\n"
                                          "[PREFERENCES]\n1a 5\n\n\n2ab 1 2\n"));
  // Both preferences have as many codes as pattern bytes, so the report has nothing to do here.
  const RuleSet rules = LoadRules(reader, [](const Bytes&) {});
  EXPECT_EQ(rules.ligatureLines, (std::vector<std::int32_t>{4, 5}));
  EXPECT_EQ(rules.equivalenceLines, (std::vector<std::int32_t>{9}));
  EXPECT_EQ(rules.preferenceLines, (std::vector<std::int32_t>{11, 14}));

  const std::vector<RuleFinding> wide = WideCodes(rules);
  EXPECT_TRUE(wide.empty());
}

}  // namespace
