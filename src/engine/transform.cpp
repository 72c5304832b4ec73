// The line transformation written plainly, pass after pass over the whole line. It is the
// reference the prepared engine is held to.
#include <cstdlib>
#include <vector>

#include "common/runstop.h"
#include "engine/engine.h"
#include "engine/passes.h"

Bytes TransformLine(const Bytes& line, const RuleSet& rules, RandomSource& random) {
  const std::int64_t n = static_cast<std::int64_t>(line.size());
  if (n == 0) return Bytes();

  // Codes, 1-based: entry i starts as the byte value of character i.
  std::vector<std::int16_t> codes(static_cast<std::size_t>(n) + 1, 0);
  for (std::int64_t i = 1; i <= n; ++i) codes[i] = static_cast<unsigned char>(line[i - 1]);
  Bytes working = line;

  // Ligatures: each match is hidden from every later search by zeroing its bytes.
  for (const LigatureRule& rule : rules.ligatures) {
    if (rule.text.empty()) continue;  // an entry the loader never filled is not a rule
    const auto length = static_cast<std::int64_t>(rule.text.size());
    std::int64_t p = FindText(working, rule.text, 1);
    while (p != 0) {
      for (std::int64_t q = p; q < p + length; ++q) working[q - 1] = '\0';
      for (std::int64_t q = p + 1; q < p + length; ++q) codes[q] = 0;
      codes[p] = rule.code;
      p = FindText(working, rule.text, p + 1);
    }
  }

  // Preferences: the working line stays as it is, so overlapping occurrences all match.
  for (const PreferenceRule& rule : rules.preferences) {
    if (rule.pattern.empty()) continue;  // would match everywhere and write nothing
    const auto count = static_cast<std::int64_t>(UsableCodeCount(rule));
    std::int64_t p = FindText(working, rule.pattern, 1);
    while (p != 0) {
      for (std::int64_t j = 1; j <= count; ++j) codes[p + j - 1] = rule.codes[j - 1];
      p = FindText(working, rule.pattern, p + 1);
    }
  }

  // Word starts: a pattern at the very beginning of the line takes the codes after the
  // blank's code.
  for (const WordStartEntry& entry : rules.wordStarts) {
    const PreferenceRule* rule = WordStartPreference(rules, entry);
    if (rule == nullptr) continue;
    const auto length = static_cast<std::int64_t>(entry.pattern.size());
    if (n < length || working.compare(0, entry.pattern.size(), entry.pattern) != 0) continue;
    for (std::int64_t j = 2; j <= length + 1; ++j) {
      if (static_cast<std::size_t>(j) > rule->codes.size()) break;
      codes[j - 1] = rule->codes[j - 1];
    }
  }

  // Equivalences: one draw for every positive code that is some rule's base.
  for (std::int64_t i = 1; i <= n; ++i) {
    if (codes[i] <= 0) continue;
    const EquivalenceRule* found = nullptr;
    for (const EquivalenceRule& rule : rules.equivalences) {
      if (rule.codes[0] == codes[i]) {
        found = &rule;
        break;
      }
    }
    if (found == nullptr) continue;
    const int r = DrawIndex(random, UsableChoiceCount(*found));
    if (r >= 1) codes[i] = found->codes[r];
  }

  // Assembly: zero codes give nothing, the others the byte of their absolute value.
  Bytes out(static_cast<std::size_t>(n), kBlank);
  std::size_t k = 0;
  for (std::int64_t i = 1; i <= n; ++i) {
    if (codes[i] == 0) continue;
    const int value = std::abs(static_cast<int>(codes[i]));
    if (value > 255) RunError("Illegal function call");
    out[k++] = static_cast<char>(value);
  }
  return TrimRight(out);
}
