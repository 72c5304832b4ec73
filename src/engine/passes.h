// Small rules of the line passes shared by the plain and the prepared transformation.
#pragma once
#include <algorithm>
#include <cstddef>

#include "rules/rules.h"

// The choice count a draw uses: the loader gives 1..11 (0 for an entry never filled);
// anything else is held to the 11 slots the rule has.
inline int UsableChoiceCount(const EquivalenceRule& rule) {
  return std::clamp<int>(rule.choiceCount, 0, static_cast<int>(rule.codes.size()));
}

// The number of codes a preference match writes: one per pattern byte, as far as the
// rule has codes for them.
inline std::size_t UsableCodeCount(const PreferenceRule& rule) {
  return std::min(rule.pattern.size(), rule.codes.size());
}

// The preference a word-start entry applies, or nullptr when its number names none.
inline const PreferenceRule* WordStartPreference(const RuleSet& rules, const WordStartEntry& entry) {
  if (entry.preference < 1 || static_cast<std::size_t>(entry.preference) > rules.preferences.size()) return nullptr;
  return &rules.preferences[static_cast<std::size_t>(entry.preference) - 1];
}
