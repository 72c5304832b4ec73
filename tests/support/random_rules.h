// Random rule sets and lines for tests that hold two ways of transforming against each
// other; a seed gives the same rules and lines every time.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "common/bytes.h"
#include "rules/rules.h"

struct Generator {
  std::mt19937 rng;
  Bytes alphabet;
  // The patterns of the rules made last, which Line plants in its lines: all, and those
  // of the ligatures.
  std::vector<Bytes> patterns, ligaturePatterns;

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

  // The length of a long pattern: up to a few hundred bytes, often at the edges of a
  // vector block (32 bytes) and of two.
  int LongLength() {
    static constexpr int kEdges[] = {15, 16, 17, 31, 32, 33, 34, 35, 63, 64, 65, 66, 96, 97};
    if (Chance(0.5)) return kEdges[Uniform(0, static_cast<int>(std::size(kEdges)) - 1)];
    return Uniform(13, 300);
  }
  // A long pattern: a few bytes repeated (its matches can share bytes) or bytes of no order.
  Bytes LongText(int length) {
    if (Chance(0.5)) return Text(length);
    const Bytes unit = Text(Uniform(1, 3));
    Bytes t;
    while (static_cast<int>(t.size()) < length) t += unit;
    t.resize(static_cast<std::size_t>(length));
    if (Chance(0.3)) t[0] = Byte();  // a first byte of its own: fewer shared bytes
    return t;
  }

  RuleSet Rules() {
    switch (Uniform(0, 2)) {
      case 0:
        alphabet = "ab ";
        break;
      case 1:
        alphabet = "abcdef  ";
        break;
      default:
        alphabet.clear();
        for (int c = 1; c < 256; ++c) alphabet.push_back(static_cast<char>(c));
    }
    if (Chance(0.3)) alphabet.push_back('\0');
    RuleSet rules;
    const bool zeroPatterns = Chance(0.1);
    patterns.clear();
    ligaturePatterns.clear();
    auto pattern = [&](int length) {
      Bytes p = length > 12 ? LongText(length) : Text(length);
      if (!zeroPatterns) {
        for (char& c : p)
          if (c == '\0') c = 'a';
      }
      patterns.push_back(p);
      return p;
    };
    // A rule set with long ligatures has a few.
    const double longLigature = Chance(0.3) ? 0.3 : 0.02;
    const int ligatures = Uniform(0, 12);
    for (int i = 0; i < ligatures; ++i) {
      if (Chance(0.05)) {
        rules.ligatures.push_back({"", 0});
        continue;
      }
      const int length = Chance(longLigature) ? LongLength() : Chance(0.9) ? Uniform(1, 3) : Uniform(4, 12);
      rules.ligatures.push_back({pattern(length), Code()});
      ligaturePatterns.push_back(rules.ligatures.back().text);
    }
    // Long ligatures first, now and then: the short ones before them would take their bytes.
    if (Chance(0.3))
      std::stable_partition(rules.ligatures.begin(), rules.ligatures.end(),
                            [](const LigatureRule& rule) { return rule.text.size() > 12; });
    const int preferences = Uniform(0, 20);
    for (int i = 0; i < preferences; ++i) {
      // Now and then longer than the loader allows (10 bytes), with as many codes.
      Bytes p = pattern(Chance(0.02) ? Uniform(11, 70) : Uniform(1, 10));
      if (Chance(0.3)) p[0] = ' ';
      patterns.back() = p;
      PreferenceRule rule;
      rule.pattern = p;
      const std::size_t codes = Chance(0.03) ? static_cast<std::size_t>(Uniform(0, 11)) : p.size();
      for (std::size_t j = 0; j < codes; ++j) rule.codes.push_back(Code());
      rules.preferences.push_back(rule);
      if (p[0] == ' ') rules.wordStarts.push_back({p.substr(1), static_cast<std::int16_t>(rules.preferences.size())});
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
      rule.choiceCount = static_cast<std::int16_t>(Uniform(1, 11));
      for (int slot = 1; slot < rule.choiceCount; ++slot) rule.codes[slot] = Code();
      rules.equivalences.push_back(rule);
    }
    return rules;
  }

  // A line; most hold some of the patterns of the rules made last, at random places, now
  // and then two or more side by side.
  Bytes Line() {
    if (Chance(0.1)) return Bytes();
    const bool longLine = Chance(0.03);
    const int length = longLine ? Uniform(16000, 70000) : Uniform(1, 300);
    Bytes line = Text(length);
    if (!patterns.empty() && Chance(0.7)) {
      for (int k = longLine ? Uniform(1, 200) : Uniform(1, 4); k > 0; --k) {
        const std::vector<Bytes>& from = !ligaturePatterns.empty() && Chance(0.5) ? ligaturePatterns : patterns;
        const Bytes& p = from[static_cast<std::size_t>(Uniform(0, static_cast<int>(from.size()) - 1))];
        Bytes planted = p;
        for (int more = Chance(0.2) ? Uniform(1, 3) : 0; more > 0; --more) planted += Chance(0.5) ? p : p.substr(1);
        line.insert(static_cast<std::size_t>(Uniform(0, static_cast<int>(line.size()))), planted);
      }
    }
    if (Chance(0.2)) line.append(static_cast<std::size_t>(Uniform(1, 5)), ' ');
    return line;
  }
};
