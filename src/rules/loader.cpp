// Loading scrivlet.ini: a counting pass sizes the tables, a loading pass fills them. Its
// lines end at CR LF, CR or LF, whichever editor saved it.
#include <algorithm>
#include <array>
#include <cstddef>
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

RuleSection RuleSectionOf(Section section) { return static_cast<RuleSection>(IndexOf(section)); }

// Where the parse of one entry tells about its codes: the watch, if any, and which entry.
struct EntryWatch {
  LoadWatch* watch = nullptr;
  RuleSection section = RuleSection::ligatures;
  std::size_t entry = 0;
};

// ReadNumber of a code's token, noting a token without digits.
// `rule` names the entry: a ligature's text, an equivalence's base character, a
// preference's pattern.
std::int16_t ReadCode(const Bytes& token, const EntryWatch& at, const Bytes& rule, int slot) {
  bool digitless = false;
  const std::int16_t code = ReadNumber(token, digitless);
  if (digitless && at.watch != nullptr) {
    at.watch->numberless.push_back({at.section, at.entry, slot, at.watch->line, rule, token});
  }
  return code;
}

void ParseLigature(const Bytes& entry, LigatureRule& rule, const EntryWatch& at) {
  Bytes left, right;
  std::int16_t position = 0;
  SplitFirst(entry, " ", left, right, position);
  rule.text = left;
  rule.code = ReadCode(right, at, rule.text, 0);
}

void ParseEquivalence(const Bytes& entry, EquivalenceRule& rule, const EntryWatch& at) {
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
      rule.codes[static_cast<std::size_t>(n)] = ReadCode(left, at, Bytes(1, static_cast<char>(rule.codes[0])), n);
    }
    ++n;
  } while (!rest.empty());
  rule.choiceCount = n;
}

void ParsePreference(const Bytes& entry, PreferenceRule& rule, const PreferenceErrorReport& report,
                     const EntryWatch& at) {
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
    rule.codes.push_back(ReadCode(left, at, rule.pattern, static_cast<int>(rule.codes.size()) + 1));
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

// Reads the next line of the rules file and counts it.
void NextLine(LineReader& reader, Bytes& line, std::int32_t& number, LoadWatch* watch) {
  ReadRulesLine(reader, line);
  ++number;
  if (watch != nullptr) watch->line = number;
}

// The next line of the file whose trimmed text is not empty, trimmed.
void NextEntry(LineReader& reader, Bytes& line, Bytes& entry, std::int32_t& number, LoadWatch* watch) {
  do {
    NextLine(reader, line, number, watch);
    entry = Trim(line);
  } while (entry.empty());
}

// A line that is no header but begins with '[' once its blanks and tabs are passed over.
bool Bracketed(const Bytes& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != Bytes::npos && line[first] == '[';
}

// The counting pass: the number of entries of each section, 16-bit.
std::array<std::int32_t, 3> CountEntries(LineReader& reader, LoadWatch* watch) {
  std::array<std::int32_t, 3> counts{};
  Bytes line, key;
  std::int32_t number = 0;
  Section current = Section::kNone;
  do {
    NextLine(reader, line, number, watch);
    key = UpperCase(Trim(line));
    if (key.empty()) continue;
    if (Section header = HeaderOf(key); header != Section::kNone) {
      current = header;
      if (watch != nullptr) watch->headers.push_back({number, RuleSectionOf(header)});
      continue;
    }
    if (watch != nullptr && Bracketed(line)) {
      watch->bracketed.push_back({number, Trim(line), current != Section::kNone,
                                  current != Section::kNone ? RuleSectionOf(current) : RuleSection::ligatures});
    }
    // The 32,768th entry of a section overflows.
    if (current != Section::kNone && ++counts[IndexOf(current)] > 32767) RunError("Overflow");
  } while (!AtEnd(reader));
  if (watch != nullptr) {
    watch->counts = counts;
    watch->counted = true;
  }
  return counts;
}

// Fills entry `i` of the current section from the trimmed entry line `entry`.
void ParseEntry(Section current, std::size_t i, const Bytes& entry, std::int32_t number, RuleSet& rules,
                const PreferenceErrorReport& report, LoadWatch* watch) {
  const EntryWatch at{watch, RuleSectionOf(current), i};
  if (watch != nullptr) {
    // An entry filled again (a file that repeats a header) keeps only what this line gives.
    std::erase_if(watch->numberless,
                  [&](const LoadWatch::Numberless& n) { return n.section == at.section && n.entry == i; });
  }
  switch (current) {
    case Section::kLigatures:
      rules.ligatureLines[i] = number;
      ParseLigature(entry, rules.ligatures[i], at);
      break;
    case Section::kEquivalences:
      rules.equivalenceLines[i] = number;
      ParseEquivalence(entry, rules.equivalences[i], at);
      break;
    case Section::kPreferences:
      rules.preferenceLines[i] = number;
      ParsePreference(entry, rules.preferences[i], report, at);
      break;
    case Section::kNone:
      break;
  }
}

}  // namespace

RuleSet LoadRules(const PreferenceErrorReport& report) {
  LineReader reader = OpenReader("scrivlet.ini");
  RuleSet rules = LoadRules(reader, report);
  CloseReader(reader);
  return rules;
}

RuleSet LoadRules(LineReader& reader, const PreferenceErrorReport& report) {
  RuleSet rules;
  LoadRules(reader, report, rules, nullptr);
  return rules;
}

void LoadRules(LineReader& reader, const PreferenceErrorReport& report, RuleSet& rules, LoadWatch* watch) {
  const std::array<std::int32_t, 3> counts = CountEntries(reader, watch);
  rules = RuleSet();
  try {
    rules.ligatures.resize(static_cast<std::size_t>(counts[0]));
    rules.equivalences.resize(static_cast<std::size_t>(counts[1]));
    rules.preferences.resize(static_cast<std::size_t>(counts[2]));
    rules.wordStarts.reserve(static_cast<std::size_t>(counts[2]));
    rules.ligatureLines.resize(rules.ligatures.size());
    rules.equivalenceLines.resize(rules.equivalences.size());
    rules.preferenceLines.resize(rules.preferences.size());
  } catch (const std::bad_alloc&) {
    RunError("Out of memory");
  }
  RewindReader(reader);

  // Loading pass. An entry run takes the count's number of non-blank lines whatever they
  // hold, headers included; a later entry line of the same section starts a new run that
  // fills the entries again from the first.
  Bytes line, entry;
  std::int32_t number = 0;
  Section current = Section::kNone;
  do {
    NextLine(reader, line, number, watch);
    entry = Trim(line);
    if (entry.empty()) continue;
    if (Section header = HeaderOf(UpperCase(entry)); header != Section::kNone) {
      current = header;
      continue;
    }
    if (current == Section::kNone) continue;
    const auto count = static_cast<std::size_t>(counts[IndexOf(current)]);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) NextEntry(reader, line, entry, number, watch);
      ParseEntry(current, i, entry, number, rules, report, watch);
    }
    if (current == Section::kPreferences) BuildWordStarts(rules);
  } while (!AtEnd(reader));

  // A ligature counted but never filled (only in a file that repeats its header) has no
  // text: it would match everywhere and blank out every line, so it is no rule at all.
  for (std::size_t i = rules.ligatures.size(); i-- > 0;) {
    if (!rules.ligatures[i].text.empty()) continue;
    rules.ligatures.erase(rules.ligatures.begin() + static_cast<std::ptrdiff_t>(i));
    rules.ligatureLines.erase(rules.ligatureLines.begin() + static_cast<std::ptrdiff_t>(i));
  }
}
