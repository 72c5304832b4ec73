// The check of a rules file: what its rules hold, and every rule that will stop or
// surprise a run, each with its line in the file.
#pragma once
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "rules/rules.h"

struct LineReader;

// One rule that will stop or surprise a run.
struct RuleFinding {
  std::int32_t line = 0;  // its line in the rules file, 1-based
  bool stops = false;     // a run stops on it
  Bytes text;             // what it is and what it does, in the rules' code page
};

struct RulesCheck {
  bool loads = false;  // a run gets past the loading of the rules
  RuleSet rules;       // the tables as loaded; those filled before the stop when it does not load
  LoadWatch watch;
  std::vector<RuleFinding> findings;  // in the order of their lines; a stop while loading last
};

// Loads the rules from `reader` as a run does (with its own parse routines) and collects
// the findings: codes outside -255..255, tokens without digits that read as 0, lines that
// look like headers and are none, sections that stand twice, and the stop while loading
// (a preference whose lengths differ, an overflow, ...). A stop signal still ends the run.
RulesCheck CheckRules(LineReader& reader);

// Every code outside -255..255 in the rules, described as "code 999 of the alternatives of
// 'e'", with its line. A run stops with "Illegal function call" at the first input line
// that needs one.
std::vector<RuleFinding> WideCodes(const RuleSet& rules);

// What the tables hold: "2 ligatures, 3 equivalences, 1 preference, 0 word starts".
Bytes DescribeCounts(const RuleSet& rules);
