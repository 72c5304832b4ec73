// The rule tables of a run and the loader of scrivlet.ini.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/bytes.h"

struct LineReader;

struct LigatureRule {
  Bytes text;             // the first token of the entry line
  std::int16_t code = 0;  // one code for the whole sequence
};

struct EquivalenceRule {
  std::array<std::int16_t, 11> codes{};  // slot 0: the base code; 1..n-1 the alternatives
  std::int16_t choiceCount = 0;          // n, base included: 1..11 (0: never filled)
};

struct PreferenceRule {
  Bytes pattern;                    // 1..10 bytes; a leading blank marks a word start
  std::vector<std::int16_t> codes;  // one code for each byte of the pattern
};

struct WordStartEntry {
  Bytes pattern;                // the preference's pattern without its leading blank
  std::int16_t preference = 0;  // 1-based number of that PreferenceRule
};

// The rules of a run; every table numbered from 1 in file order and applied in that order
// (stored 0-based here).
struct RuleSet {
  std::vector<LigatureRule> ligatures;
  std::vector<EquivalenceRule> equivalences;
  std::vector<PreferenceRule> preferences;
  std::vector<WordStartEntry> wordStarts;
  // The line of the rules file (1-based) that each entry of the first three tables was
  // read from, entry for entry; 0 for an entry not filled. Empty for rules not loaded.
  std::vector<std::int32_t> ligatureLines, equivalenceLines, preferenceLines;
};

// The three sections of a rules file.
enum class RuleSection { ligatures, equivalences, preferences };

// What the loader tells beside the tables, for a check of the file and for messages that
// name a line of it.
struct LoadWatch {
  std::int32_t line = 0;                 // the line read last (1-based): where a stop while loading stands
  bool counted = false;                  // the counting pass has read the whole file
  std::array<std::int32_t, 3> counts{};  // entries of each section, by the counting pass
  struct Header {
    std::int32_t line;
    RuleSection section;
  };
  std::vector<Header> headers;  // every header line, in file order (counting pass)
  // A line that is no header but begins with '[' (blanks and tabs before it apart): the
  // section it counts in, none before the first header.
  struct Bracketed {
    std::int32_t line;
    Bytes text;  // trimmed
    bool inSection;
    RuleSection section;
  };
  std::vector<Bracketed> bracketed;
  // A token read as a code that holds no digit, and so reads as 0: `slot` is the code's
  // place in its entry (0 for a ligature; 1.. for an alternative; 1.. for a preference's
  // code). The token is empty where the entry gives no code at all.
  struct Numberless {
    RuleSection section;
    std::size_t entry;  // 0-based
    int slot;
    std::int32_t line;
    Bytes rule;  // the ligature's text, the equivalence's base character, the preference's pattern
    Bytes token;
  };
  std::vector<Numberless> numberless;
};

// Reports a preference whose pattern length differs from its number of codes: prints the
// error with the trimmed entry line and waits for a key. The run ends after it.
using PreferenceErrorReport = std::function<void(const Bytes& entryLine)>;

// Loads the rules from scrivlet.ini in the current directory, reading it twice.
RuleSet LoadRules(const PreferenceErrorReport& report);

// The same from an open reader (rewound between the passes; not closed).
RuleSet LoadRules(LineReader& reader, const PreferenceErrorReport& report);

// The same into `rules`, telling `watch` (when given) what it meets; a stop while loading
// leaves in `rules` the entries filled before it.
void LoadRules(LineReader& reader, const PreferenceErrorReport& report, RuleSet& rules, LoadWatch* watch);

// Cuts the trimmed text at the first occurrence of the separator.
void SplitFirst(const Bytes& text, const Bytes& separator, Bytes& left, Bytes& right, std::int16_t& position);

// Reads a signed 16-bit code from a token ("Overflow", "Type mismatch").
std::int16_t ReadNumber(const Bytes& token);
// The same, setting `digitless` when the token holds no digit of its form (it reads as 0).
std::int16_t ReadNumber(const Bytes& token, bool& digitless);
