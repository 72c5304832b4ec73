// The rule tables of a run and the loader of scrivlet.ini.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/bytes.h"

struct LineReader;

struct LigatureRule {
  Bytes text;              // the first token of the entry line
  std::int16_t code = 0;   // one code for the whole sequence
};

struct EquivalenceRule {
  std::array<std::int16_t, 11> codes{};  // slot 0: the base code; 1..n-1 the alternatives
  std::int16_t choiceCount = 0;          // n, base included: 1..11 (0: never filled)
};

struct PreferenceRule {
  Bytes pattern;                     // 1..10 bytes; a leading blank marks a word start
  std::vector<std::int16_t> codes;   // one code for each byte of the pattern
};

struct WordStartEntry {
  Bytes pattern;                 // the preference's pattern without its leading blank
  std::int16_t preference = 0;   // 1-based number of that PreferenceRule
};

// The rules of a run; every table numbered from 1 in file order and applied in that order
// (stored 0-based here).
struct RuleSet {
  std::vector<LigatureRule> ligatures;
  std::vector<EquivalenceRule> equivalences;
  std::vector<PreferenceRule> preferences;
  std::vector<WordStartEntry> wordStarts;
};

// Reports a preference whose pattern length differs from its number of codes: prints the
// error with the trimmed entry line and waits for a key. The run ends after it.
using PreferenceErrorReport = std::function<void(const Bytes& entryLine)>;

// Loads the rules from scrivlet.ini in the current directory, reading it twice.
RuleSet LoadRules(const PreferenceErrorReport& report);

// The same from an open reader (rewound between the passes; not closed).
RuleSet LoadRules(LineReader& reader, const PreferenceErrorReport& report);

// Cuts the trimmed text at the first occurrence of the separator.
void SplitFirst(const Bytes& text, const Bytes& separator, Bytes& left, Bytes& right,
                std::int16_t& position);

// Reads a signed 16-bit code from a token ("Overflow", "Type mismatch").
std::int16_t ReadNumber(const Bytes& token);
