// Arbitrary bytes as scrivlet.ini: the loader gives a consistent rule set, reports a
// preference of unequal lengths, or stops the run with one of its messages. Nothing else.
#include <cstring>
#include <string_view>

#include "common/runstop.h"
#include "fuzz_common.h"
#include "io/streams.h"
#include "rules/rules.h"

namespace {

// Thrown by the report so that the run ends there, as it does after the key prompt.
struct PreferenceReported {};

bool KnownMessage(const Bytes& message) {
  for (std::string_view known : {"Illegal function call", "Subscript out of range", "Overflow", "Type mismatch",
                                 "Input past end of file", "Out of memory", "Out of string space"}) {
    if (message == known) return true;
  }
  return false;
}

// Word-start entries name a preference by its place counted from 1 in a 16-bit field, so a list
// longer than 32767 could not be numbered.
void CheckRuleSet(const RuleSet& rules) {
  FUZZ_CHECK(rules.ligatures.size() <= 32767);
  FUZZ_CHECK(rules.equivalences.size() <= 32767);
  FUZZ_CHECK(rules.preferences.size() <= 32767);
  for (const LigatureRule& rule : rules.ligatures) {
    FUZZ_CHECK(rule.text.find(' ') == Bytes::npos);
  }
  for (const EquivalenceRule& rule : rules.equivalences) {
    FUZZ_CHECK(rule.choiceCount >= 0 && rule.choiceCount <= 11);
    if (rule.choiceCount > 0) FUZZ_CHECK(rule.codes[0] >= 1 && rule.codes[0] <= 255);
    // The count includes the base in slot 0: with a choiceCount of 3, slots 0 to 2 are in use and
    // slots 3 to 10 must be 0.
    for (int slot = rule.choiceCount; slot < 11; ++slot) FUZZ_CHECK(rule.codes[slot] == 0);
  }
  std::size_t wordStartPatterns = 0;
  for (const PreferenceRule& rule : rules.preferences) {
    FUZZ_CHECK(rule.pattern.size() <= 10);
    FUZZ_CHECK(rule.codes.size() == rule.pattern.size());
    if (!rule.pattern.empty() && rule.pattern[0] == ' ') ++wordStartPatterns;
  }
  // An upper bound only: a pattern that begins with a space may lack an entry, but no entry may
  // exist without such a pattern.
  FUZZ_CHECK(rules.wordStarts.size() <= wordStartPatterns);
  int previous = 0;
  for (const WordStartEntry& entry : rules.wordStarts) {
    // Starting from 0, this demands numbers of at least 1 in strictly rising order, so no
    // preference is entered twice and the index below cannot go under 0.
    FUZZ_CHECK(entry.preference > previous);
    FUZZ_CHECK(static_cast<std::size_t>(entry.preference) <= rules.preferences.size());
    const Bytes& pattern = rules.preferences[entry.preference - 1].pattern;
    FUZZ_CHECK(!pattern.empty() && pattern[0] == ' ');
    // The entry leaves out the leading space: for the pattern " th" it holds "th".
    FUZZ_CHECK(entry.pattern == pattern.substr(1));
    previous = entry.preference;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteScratch(data, size);
  LineReader reader = OpenReader(ScratchFile());
  bool reported = false;
  try {
    RuleSet rules = LoadRules(reader, [&reported](const Bytes& entryLine) {
      FUZZ_CHECK(!reported);
      FUZZ_CHECK(entryLine.find('\0') == Bytes::npos);
      reported = true;
      // The throw leaves LoadRules without a rule set, so CheckRuleSet is skipped; a second report
      // could come only if the loader caught this and went on.
      throw PreferenceReported{};
    });
    CheckRuleSet(rules);
  } catch (const PreferenceReported&) {
  } catch (const RunStop& stop) {
    // A stop not marked as an error is a finding too, even when its message is a known one.
    if (!stop.error || !KnownMessage(stop.message)) {
      std::fprintf(stderr, "unexpected stop: error=%d status=%d message='%s'\n", stop.error, stop.status,
                   stop.message.c_str());
      std::abort();
    }
  }
  return 0;
}
