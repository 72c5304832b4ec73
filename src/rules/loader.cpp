// Loading scrivlet.ini: a counting pass sizes the tables, a loading pass fills them. Its
// lines end at CR LF, CR or LF, whichever editor saved it.
#include <algorithm>
#include <cstdint>
#include <new>

#include "common/runstop.h"
#include "io/streams.h"
#include "rules/rules.h"

namespace {

enum class Section { kNone, kLigatures, kEquivalences, kPreferences };

constexpr std::int16_t kMostChoices = 11;  // slots 0..10 of an equivalence
constexpr std::size_t kMostCodes = 10;     // codes of one preference

// The section a line names when it is a header, or kNone. `key` is the line's section
// key: its trimmed text with a..z upper-cased.
Section HeaderOf(const Bytes& key) {
  if (key == "[LIGATURES]") return Section::kLigatures;
  if (key == "[EQUIVALENCES]") return Section::kEquivalences;
  if (key == "[PREFERENCES]") return Section::kPreferences;
  return Section::kNone;
}

std::size_t IndexOf(Section section) { return static_cast<std::size_t>(section) - 1; }

void ParseLigature(const Bytes& entry, LigatureRule& rule) {
  Bytes left, right;
  std::int16_t position = 0;
  SplitFirst(entry, " ", left, right, position);
  rule.text = left;
  rule.code = ReadNumber(right);
}

void ParseEquivalence(const Bytes& entry, EquivalenceRule& rule) {
  rule = EquivalenceRule();
  Bytes rest = entry, left, right;
  std::int16_t position = 0, n = 0;
  do {
    SplitFirst(rest, " ", left, right, position);
    rest.swap(right);
    if (n == 0) {
      rule.codes[0] = static_cast<std::int16_t>(static_cast<unsigned char>(left[0]));
    } else {
      if (n >= kMostChoices) RunError("Subscript out of range");
      rule.codes[static_cast<std::size_t>(n)] = ReadNumber(left);
    }
    ++n;
  } while (!rest.empty());
  rule.choiceCount = n;
}

void ParsePreference(const Bytes& entry, PreferenceRule& rule,
                     const PreferenceErrorReport& report) {
  const int length = static_cast<unsigned char>(entry[0]) - '0';
  if (length < 0) RunError("Illegal function call");
  const auto patternLength = static_cast<std::size_t>(length);
  rule.pattern = entry.substr(1, patternLength);
  Bytes rest = patternLength + 1 < entry.size() ? entry.substr(patternLength + 1) : Bytes();
  rule.codes.clear();
  Bytes left, right;
  std::int16_t position = 0;
  do {
    SplitFirst(rest, " ", left, right, position);
    rest.swap(right);
    if (rule.codes.size() >= kMostCodes) RunError("Subscript out of range");
    rule.codes.push_back(ReadNumber(left));
  } while (!rest.empty());
  if (rule.pattern.size() != rule.codes.size()) {
    report(entry);
    EndRun(1);
  }
}

void BuildWordStarts(RuleSet& rules) {
  rules.wordStarts.clear();
  for (std::size_t i = 0; i < rules.preferences.size(); ++i) {
    const Bytes& pattern = rules.preferences[i].pattern;
    if (pattern.empty() || pattern[0] != kBlank) continue;
    rules.wordStarts.push_back({pattern.substr(1), static_cast<std::int16_t>(i + 1)});
  }
}

// The next line of the file whose trimmed text is not empty, trimmed.
void NextEntry(LineReader& reader, Bytes& line, Bytes& entry) {
  do {
    ReadRulesLine(reader, line);
    entry = Trim(line);
  } while (entry.empty());
}

}  // namespace

RuleSet LoadRules(const PreferenceErrorReport& report) {
  LineReader reader = OpenReader("scrivlet.ini");
  RuleSet rules = LoadRules(reader, report);
  CloseReader(reader);
  return rules;
}

RuleSet LoadRules(LineReader& reader, const PreferenceErrorReport& report) {
  Bytes line, entry, key;

  // Counting pass. The counts are 16-bit: the 32,768th entry of a section overflows.
  std::int32_t counts[3] = {0, 0, 0};
  Section current = Section::kNone;
  do {
    ReadRulesLine(reader, line);
    key = UpperCase(Trim(line));
    if (key.empty()) continue;
    if (Section header = HeaderOf(key); header != Section::kNone) {
      current = header;
    } else if (current != Section::kNone) {
      if (++counts[IndexOf(current)] > 32767) RunError("Overflow");
    }
  } while (!AtEnd(reader));

  RuleSet rules;
  try {
    rules.ligatures.resize(static_cast<std::size_t>(counts[0]));
    rules.equivalences.resize(static_cast<std::size_t>(counts[1]));
    rules.preferences.resize(static_cast<std::size_t>(counts[2]));
    rules.wordStarts.reserve(static_cast<std::size_t>(counts[2]));
  } catch (const std::bad_alloc&) {
    RunError("Out of memory");
  }
  RewindReader(reader);

  // Loading pass. An entry run takes the count's number of non-blank lines whatever they
  // hold, headers included; a later entry line of the same section starts a new run that
  // fills the entries again from the first.
  current = Section::kNone;
  do {
    ReadRulesLine(reader, line);
    entry = Trim(line);
    if (entry.empty()) continue;
    if (Section header = HeaderOf(UpperCase(entry)); header != Section::kNone) {
      current = header;
      continue;
    }
    if (current == Section::kNone) continue;
    const auto count = static_cast<std::size_t>(counts[IndexOf(current)]);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) NextEntry(reader, line, entry);
      switch (current) {
        case Section::kLigatures:
          ParseLigature(entry, rules.ligatures[i]);
          break;
        case Section::kEquivalences:
          ParseEquivalence(entry, rules.equivalences[i]);
          break;
        case Section::kPreferences:
          ParsePreference(entry, rules.preferences[i], report);
          break;
        case Section::kNone:
          break;
      }
    }
    if (current == Section::kPreferences) BuildWordStarts(rules);
  } while (!AtEnd(reader));

  // A ligature counted but never filled (only in a file that repeats its header) has no
  // text: it would match everywhere and blank out every line, so it is no rule at all.
  std::erase_if(rules.ligatures, [](const LigatureRule& rule) { return rule.text.empty(); });
  return rules;
}
