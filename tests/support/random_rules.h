// Random rule sets and lines for tests that hold two ways of transforming against each
// other; a seed gives the same rules and lines every time.
#pragma once
#include <cstdint>
#include <random>

#include "common/bytes.h"
#include "rules/rules.h"

// Call Rules before Text or Line: it fills the alphabet, and Byte with an empty one would ask
// Uniform for a number from 0 to -1. Each draw advances the one rng, so adding or reordering draws
// changes what a seed gives.
struct Generator {
  std::mt19937 rng;
  Bytes alphabet;

  explicit Generator(unsigned seed) : rng(seed) {}
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }

  char Byte() {
    // About one byte in fifty ignores the alphabet, so even a small one meets foreign bytes. This
    // path never gives 0; a zero byte needs an alphabet that holds it.
    if (Chance(0.02)) return static_cast<char>(Uniform(1, 255));
    return alphabet[static_cast<std::size_t>(Uniform(0, static_cast<int>(alphabet.size()) - 1))];
  }
  Bytes Text(int length) {
    Bytes t;
    for (int i = 0; i < length; ++i) t.push_back(Byte());
    return t;
  }
  // A code: mostly a byte value, sometimes negative or 0, rarely beyond a byte.
  std::int16_t Code() {
    if (Chance(0.003)) {
      const int wild[] = {256, -256, -32768, 300, 32767};
      return static_cast<std::int16_t>(wild[Uniform(0, 4)]);
    }
    if (Chance(0.08)) return 0;
    const int value = Chance(0.5) ? static_cast<unsigned char>(Byte()) : Uniform(1, 255);
    return static_cast<std::int16_t>(Chance(0.25) ? -value : value);
  }

  RuleSet Rules() {
    switch (Uniform(0, 2)) {
      case 0: alphabet = "ab "; break;
      case 1: alphabet = "abcdef  "; break;
      default:
        alphabet.clear();
        for (int c = 1; c < 256; ++c) alphabet.push_back(static_cast<char>(c));
    }
    if (Chance(0.3)) alphabet.push_back('\0');
    RuleSet rules;
    // Unless this is set, pattern turns each zero byte into 'a'; Line can still produce zeros from
    // the same alphabet.
    const bool zeroPatterns = Chance(0.1);
    auto pattern = [&](int length) {
      Bytes p = Text(length);
      if (!zeroPatterns) {
        for (char& c : p)
          if (c == '\0') c = 'a';
      }
      return p;
    };
    const int ligatures = Uniform(0, 12);
    for (int i = 0; i < ligatures; ++i) {
      if (Chance(0.05)) {
        rules.ligatures.push_back({"", 0});
        continue;
      }
      rules.ligatures.push_back({pattern(Chance(0.9) ? Uniform(1, 3) : Uniform(4, 12)), Code()});
    }
    const int preferences = Uniform(0, 20);
    for (int i = 0; i < preferences; ++i) {
      Bytes p = pattern(Uniform(1, 10));
      if (Chance(0.3)) p[0] = ' ';
      PreferenceRule rule;
      rule.pattern = p;
      // Normally one code per pattern byte; rarely a count from 0 to 11 that need not match the
      // length.
      const std::size_t codes = Chance(0.03) ? static_cast<std::size_t>(Uniform(0, 11)) : p.size();
      for (std::size_t j = 0; j < codes; ++j) rule.codes.push_back(Code());
      rules.preferences.push_back(rule);
      // The number stored is the size after the push, so it counts from 1: " ab" as the third
      // preference gives {"ab", 3}.
      if (p[0] == ' ')
        rules.wordStarts.push_back({p.substr(1), static_cast<std::int16_t>(rules.preferences.size())});
    }
    if (Chance(0.05)) rules.wordStarts.push_back({"a", 0});  // names no preference
    const int equivalences = Uniform(0, 30);
    for (int i = 0; i < equivalences; ++i) {
      EquivalenceRule rule;
      if (Chance(0.05)) {
        rules.equivalences.push_back(rule);  // never filled
        continue;
      }
      rule.codes[0] = Chance(0.9) ? static_cast<std::int16_t>(static_cast<unsigned char>(Byte())) : Code();
      // The count includes codes[0], so 1 leaves the loop below idle and 11 fills slots up to
      // codes[10].
      rule.choiceCount = static_cast<std::int16_t>(Uniform(1, 11));
      for (int slot = 1; slot < rule.choiceCount; ++slot) rule.codes[slot] = Code();
      rules.equivalences.push_back(rule);
    }
    return rules;
  }

  Bytes Line() {
    if (Chance(0.1)) return Bytes();
    // The rare long lines can pass 32,767 and 65,535 bytes, the limits of 16-bit counts.
    const int length = Chance(0.03) ? Uniform(16000, 70000) : Uniform(1, 300);
    Bytes line = Text(length);
    if (Chance(0.2)) line.append(static_cast<std::size_t>(Uniform(1, 5)), ' ');
    return line;
  }
};

