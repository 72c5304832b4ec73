/*
 * Checks the line engine against two references: hand-worked results, and TransformLine, the plain
 * form of the passes. A test builds a RuleSet, runs a line through RunPlain or TransformLine, then
 * runs the same line through engines made by PrepareEngine for the variants EngineVariants lists.
 * Both sides start from equal copies of a RandomSource, and most tests compare the final state as
 * well as the bytes, because one draw too many or too few would shift every later line.
 * StateBefore and Advance make draws predictable: one picks a start whose next step is known, the
 * other counts steps. The random number tests come first, since the hand-worked line cases rest on
 * them.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/runstop.h"
#include "engine/lcg.h"
#include "support/engine_variants.h"
#include "support/random_rules.h"

namespace {

// The state whose step leads to x (the multiplier is odd, so the step can be undone).
std::uint32_t StateBefore(std::uint32_t x) {
  // An odd number is its own inverse modulo 8, so the start value has 3 exact bits. The rounds
  // take that to 6, 12, 24 and beyond, so five rounds cover the 24 bits of a state with room to
  // spare.
  std::uint32_t inverse = kLcgMultiplier;  // Newton: each round doubles the exact bits
  for (int i = 0; i < 5; ++i) inverse *= 2 - kLcgMultiplier * inverse;
  // Undoes the step backwards: first the increment, then the multiplication. The unsigned
  // subtraction may wrap below zero, which does no harm because the mask keeps the result modulo
  // 2^24.
  return (inverse * (x - kLcgIncrement)) & kLcgMask;
}

// Steps one at a time, as the slow reference for the jump functions and to turn an expected number
// of draws into an expected state. Zero or negative steps return x unchanged.
std::uint32_t Advance(std::uint32_t x, int steps) {
  while (steps-- > 0) x = LcgStep(x);
  return x;
}

// Builds bytes from numbers, so that lines can hold zeros, which would end a plain string literal,
// and values above 127.
Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Slot 0 holds the base itself, so drawing index 0 keeps the character, and the count is one more
// than the number of alternatives. Base 101 with {130, 136} gives a count of 3, where index 2
// picks 136. The alternatives must fit in the slots after slot 0.
EquivalenceRule Equivalence(int base, std::vector<int> alternatives) {
  EquivalenceRule rule;
  rule.codes[0] = static_cast<std::int16_t>(base);
  for (std::size_t i = 0; i < alternatives.size(); ++i) rule.codes[i + 1] = static_cast<std::int16_t>(alternatives[i]);
  rule.choiceCount = static_cast<std::int16_t>(alternatives.size() + 1);
  return rule;
}

// Codes are given as int and narrowed to 16 bits, so they must lie between -32768 and 32767. A
// negative code stands for the byte of its absolute value and takes no part in the draw.
PreferenceRule Preference(Bytes pattern, std::vector<int> codes) {
  PreferenceRule rule;
  rule.pattern = std::move(pattern);
  for (int c : codes) rule.codes.push_back(static_cast<std::int16_t>(c));
  return rule;
}

// Adds a preference, and its word-start entry when the pattern begins with a blank.
void AddPreference(RuleSet& rules, Bytes pattern, std::vector<int> codes) {
  // The pattern is copied here because it is read again below. The push must come before the
  // word-start entry, which stores the size after it, that is, the preference's number counted
  // from 1. For " th" as the first preference the entry is {"th", 1}.
  rules.preferences.push_back(Preference(pattern, std::move(codes)));
  if (!pattern.empty() && pattern[0] == ' ')
    rules.wordStarts.push_back({pattern.substr(1), static_cast<std::int16_t>(rules.preferences.size())});
}

// What one run leaves behind, in a form that compares a finished line and a stopped run alike. The
// message stays empty when the run finishes.
struct Outcome {
  std::optional<Bytes> line;  // nullopt: the run stopped
  Bytes message;
  std::uint32_t state = 0;
};

// Turns a RunStop into a plain value. The state is read after the try block, so draws made before
// a stop are recorded too.
Outcome RunPlain(const Bytes& line, const RuleSet& rules, RandomSource& random) {
  Outcome o;
  try {
    o.line = TransformLine(line, rules, random);
  } catch (const RunStop& stop) {
    o.message = stop.message;
  }
  o.state = random.state;
  return o;
}

// The prepared counterpart of RunPlain. It works on a copy because the engine changes its buffer
// in place, and stores the buffer only after the call returns, so a half-changed line from a
// stopped run is not taken for a result.
Outcome RunPrepared(const Bytes& line, LineEngineHandle& engine, RandomSource& random) {
  Outcome o;
  Bytes buffer = line;
  try {
    TransformLineInPlace(engine, random, buffer);
    o.line = buffer;
  } catch (const RunStop& stop) {
    o.message = stop.message;
  }
  o.state = random.state;
  return o;
}

// Follows one seed through to a draw: the seed sets the state, a draw first steps it to 4770755
// and then divides by 2^24. DrawIndex makes the same single step: 4770755 * 3 / 2^24 is about
// 0.85, so the index is 0.
TEST(RandomSource, SeedAndDrawFollowTheWorkedExample) {
  RandomSource random;
  EXPECT_EQ(random.state, 0x50000u);
  SeedRandom(random, 36000.5);
  EXPECT_EQ(random.state, 0xd4f100u);
  EXPECT_FLOAT_EQ(DrawRandom(random), 4770755.0f / 16777216.0f);
  EXPECT_EQ(random.state, 4770755u);
  random.state = 0xd4f100;
  EXPECT_EQ(DrawIndex(random, 3), 0);
  EXPECT_EQ(random.state, 4770755u);

  // Seeding replaces bits 8..23 only.
  random.state = 0x1234ab;
  // The low byte ab survives, so the state after seeding still depends on what came before. Equal
  // seeds give equal draws only when that byte is equal too.
  SeedRandom(random, 36000.5);
  EXPECT_EQ(random.state, 0xd4f1abu);
}

TEST(RandomSource, IndexIsTheExactIntegerProduct) {
  // Single precision would give 5 here: 13981013 / 2^24 * 6 rounds up to 5.0.
  EXPECT_EQ(static_cast<int>(13981013.0f / 16777216.0f * 6.0f), 5);
  RandomSource random{StateBefore(13981013)};
  // The exact product is 13981013 * 6 = 83886078, two below 5 * 2^24 = 83886080, so the index is
  // 4.
  EXPECT_EQ(DrawIndex(random, 6), 4);
  EXPECT_EQ(random.state, 13981013u);
  // The largest state reaches n - 1, never n.
  for (int n = 1; n <= 11; ++n) {
    // (2^24 - 1) * n / 2^24 is n minus a tiny fraction, which rounds down to n - 1. Later tests
    // use this start to make their first draw pick the last choice.
    random.state = StateBefore(kLcgMask);
    EXPECT_EQ(DrawIndex(random, n), n - 1);
  }
}

// A jump built for k steps must give the same state as k single steps, from the smallest and
// largest states as well as from ones between.
TEST(RandomSource, JumpAheadMatchesSingleSteps) {
  for (unsigned k : {1u, 2u, 7u, 32u, 1000u}) {
    const LcgJump jump = LcgJumpOf(k);
    for (std::uint32_t x : {0u, 1u, 0xd4f100u, kLcgMask})
      EXPECT_EQ(LcgApply(jump, x), Advance(x, static_cast<int>(k))) << k << " " << x;
  }
  // Any number of steps at once; the period is 2^24.
  for (unsigned long long k : {0ull, 1ull, 5ull, 1000ull, 65537ull, 1ull << 24, (1ull << 24) + 3, (1ull << 40) + 9}) {
    // Reducing by the period keeps the reference loop short: (1 << 40) + 9 steps end where 9 steps
    // do, and exactly 1 << 24 steps end where they began.
    const int steps = static_cast<int>(k % (1ull << 24));
    for (std::uint32_t x : {0u, 0xd4f100u, kLcgMask}) EXPECT_EQ(LcgAdvance(x, k), Advance(x, steps)) << k << " " << x;
  }
}

TEST(RandomSource, SeedFromClockRoundsToSinglePrecision) {
  EXPECT_EQ(SeedFromClock(10, 0, 0, 50), 36000.5);
  EXPECT_EQ(SeedFromClock(0, 0, 0, 0), 0.0);
  // 86399.99 is not a float: the nearest one is 86399.9921875.
  EXPECT_EQ(SeedFromClock(23, 59, 59, 99), 86399.9921875);
  // 1.1 has no exact binary form, so the single and double values differ. Expecting the widened
  // float shows that the rounding takes place before the value is returned as a double.
  EXPECT_EQ(SeedFromClock(0, 0, 1, 10), static_cast<double>(1.1f));
}

// The ligature gives -200 for "ff" and the preference gives 116 and -104 for "th". Neither o nor
// 116 is a base, so the e makes the only draw and index 2 turns it into 136. The blank at the end
// is dropped.
TEST(TransformLine, WorkedExampleOffThe) {
  RuleSet rules;
  rules.ligatures.push_back({"ff", -200});
  AddPreference(rules, "th", {116, -104});
  rules.equivalences.push_back(Equivalence(101, {130, 136}));
  const Bytes expected = B({111, 200, 32, 116, 104, 136});
  // The one draw (at the e) gives r = 2 from a state just below 2^24.
  const std::uint32_t start = StateBefore(kLcgMask);

  RandomSource plain{start};
  EXPECT_EQ(TransformLine("off the ", rules, plain), expected);
  EXPECT_EQ(plain.state, kLcgMask);

  for (const NamedVariant& named : EngineVariants()) {
    SCOPED_TRACE(named.name);
    LineEngineHandle engine = PrepareEngine(rules, named.variant);
    RandomSource prepared{start};
    Bytes line = "off the ";
    TransformLineInPlace(engine, prepared, line);
    EXPECT_EQ(line, expected);
    EXPECT_EQ(prepared.state, kLcgMask);
  }
}

// Cases from the rules of the passes. Every draw starts from a state whose first step
// gives the largest index (n - 1), so single draws are known.
struct LineCase {
  const char* name;
  std::function<void(RuleSet&)> rules;
  Bytes line;
  Bytes expected;
  // How many steps the state must have made. Only the first draw is known to give the last index,
  // so cases with several draws use rules whose result does not depend on the later ones.
  int draws;
};

// Each case isolates one rule about order, hiding, drawing or trimming. Blanks that are trimmed
// still draw, as "blanks only" shows with its 4 draws, so the draws cannot be skipped for text
// that vanishes.
TEST(TransformLine, PassRules) {
  const std::vector<LineCase> cases = {
      {"empty line", [](RuleSet& r) { r.equivalences.push_back(Equivalence('a', {'b'})); }, "", "", 0},
      {"no rules: zeros and trailing blanks go", [](RuleSet&) {}, B({' ', 'a', 0, 'b', ' ', 9, ' ', ' '}),
       B({' ', 'a', 'b', ' ', 9}), 0},
      {"blanks only", [](RuleSet& r) { r.equivalences.push_back(Equivalence(' ', {' '})); }, "    ", "", 4},
      {"ligature aa on aaa matches once",
       [](RuleSet& r) {
         // The first match takes bytes 0 and 1, so the match that would start at byte 1 is gone
         // and the last a stays.
         r.ligatures.push_back({"aa", 'X'});
       },
       "aaa", "Xa", 0},
      {"earlier ligature wins: ff before ffi",
       [](RuleSet& r) {
         // The order of the rules decides, not the length of the text: "ff" has already taken both
         // bytes when "ffi" is tried.
         r.ligatures.push_back({"ff", 'F'});
         r.ligatures.push_back({"ffi", 'G'});
       },
       "ffi offi", "Fi oFi", 0},
      {"earlier ligature wins: ffi before ff",
       [](RuleSet& r) {
         r.ligatures.push_back({"ffi", 'G'});
         r.ligatures.push_back({"ff", 'F'});
       },
       "ffi off", "G oF", 0},
      {"later ligature ahead of an earlier one's match",
       [](RuleSet& r) {
         // Priority holds across the whole line, not from left to right. "fi" takes bytes 1 and 2
         // first, so "ff" no longer fits at byte 0, although it would start earlier.
         r.ligatures.push_back({"fi", 'I'});
         r.ligatures.push_back({"ff", 'F'});
       },
       "ffi ff", "fI F", 0},
      {"one-byte ligature hides its byte from preferences",
       [](RuleSet& r) {
         // A match of one byte leaves no further bytes to hide, yet its own byte must no longer
         // count as an a for either preference.
         r.ligatures.push_back({"a", 'Z'});
         AddPreference(r, "ab", {'P', 'Q'});
         AddPreference(r, " a", {'_', 'W'});
       },
       "ab ab", "Zb Zb", 0},
      {"ligature with code 0 removes its text",
       [](RuleSet& r) {
         // The blank before "xy" becomes the last byte once the ligature's code 0 is dropped, so
         // it is trimmed as well.
         r.ligatures.push_back({"xy", 0});
       },
       "axyb xy", "ab", 0},
      {"ligature with empty text is no rule",
       [](RuleSet& r) {
         r.ligatures.push_back({"", 0});
         r.ligatures.push_back({"b", 'B'});
       },
       "abc", "aBc", 0},
      {"overlapping preferences all match",
       [](RuleSet& r) {
         // Preferences compare the text, not the codes written so far. The match at byte 0 writes
         // 201 202, then the one at byte 1 writes 201 202 over the second and third places,
         // leaving 201 201 202.
         AddPreference(r, "aa", {201, 202});
       },
       "aaa", B({201, 201, 202}), 0},
      {"later preference writes over an earlier one",
       [](RuleSet& r) {
         // "bc" still matches although the b already has the code Q, and its R then replaces that
         // Q.
         AddPreference(r, "ab", {'P', 'Q'});
         AddPreference(r, "bc", {'R', 'S'});
       },
       "abc", "PRS", 0},
      {"preference does not run into a ligature",
       [](RuleSet& r) {
         r.ligatures.push_back({"bc", 'L'});
         AddPreference(r, "ab", {'P', 'Q'});
       },
       "abc ab", "aL PQ", 0},
      {"word start at the line's beginning",
       [](RuleSet& r) {
         // No blank stands before the first word, so the code meant for the blank is skipped and T
         // and H go to the two letters.
         AddPreference(r, " th", {'_', 'T', 'H'});
       },
       "the", "THe", 0},
      {"word start inside the line uses the blank's code",
       [](RuleSet& r) {
         AddPreference(r, " th", {'_', 'T', 'H'});
       },
       " the x the", "_THe x_THe", 0},
      {"word start replaces preference codes",
       [](RuleSet& r) {
         // The word start wins even though "th" is the later preference, so word starts must be
         // applied after all preferences, not in rule order.
         AddPreference(r, " th", {'_', 'T', 'H'});
         AddPreference(r, "th", {'t', 'h'});
       },
       "the", "THe", 0},
      {"word start longer than the line",
       [](RuleSet& r) {
         AddPreference(r, " the", {'_', 'T', 'H', 'E'});
       },
       "th", "th", 0},
      {"empty word start writes nothing", [](RuleSet& r) { AddPreference(r, " ", {'_'}); }, "a b", "a_b", 0},
      {"negative code is fixed and not drawn",
       [](RuleSet& r) {
         // The b made by the ligature is fixed, while the b of the text is drawn and becomes X.
         // This is why a code must keep its sign until after the draw.
         r.ligatures.push_back({"a", -'b'});
         r.equivalences.push_back(Equivalence('b', {'X'}));
       },
       "ab", "bX", 1},
      {"positive ligature code is drawn like a character",
       [](RuleSet& r) {
         r.ligatures.push_back({"ff", 'e'});
         r.equivalences.push_back(Equivalence('e', {'E', 'Y'}));
       },
       "ff", "Y", 1},
      {"choice count 1 draws and keeps", [](RuleSet& r) { r.equivalences.push_back(Equivalence('e', {})); }, "eee",
       "eee", 3},
      {"only the first rule of a base is used",
       [](RuleSet& r) {
         // The second rule would give Y with most draws. Each e still costs one draw, although the
         // first rule has a single choice.
         r.equivalences.push_back(Equivalence('e', {}));
         r.equivalences.push_back(Equivalence('e', {'Y', 'Y', 'Y'}));
       },
       "ee", "ee", 2},
      {"a replaced code is not looked up again",
       [](RuleSet& r) {
         r.equivalences.push_back(Equivalence('a', {'b'}));
         r.equivalences.push_back(Equivalence('b', {'c'}));
       },
       "a", "b", 1},
      {"zero bytes are never drawn", [](RuleSet& r) { r.equivalences.push_back(Equivalence('a', {'a'})); },
       B({0, 'a', 0}), "a", 1},
      {"codes 32 and -32 at the end are trimmed, tabs stay",
       [](RuleSet& r) {
         AddPreference(r, "x.", {'x', -32});
         AddPreference(r, "y", {32});
       },
       "a x. yy b\t x.y", "a x     b\t x", 0},
      {"codes 255 and -255 are bytes",
       [](RuleSet& r) {
         AddPreference(r, "ab", {255, -255});
       },
       "ab", B({255, 255}), 0},
      {"a code above 255 that is a base is drawn",
       [](RuleSet& r) {
         // The range of a byte applies to the code after the draw, not before: 300 is a base here,
         // and index 1 replaces it with X.
         AddPreference(r, "ab", {300, 'b'});
         r.equivalences.push_back(Equivalence(300, {'X'}));
       },
       "ab", "Xb", 1},
      {"an alternative 0 produces nothing", [](RuleSet& r) { r.equivalences.push_back(Equivalence('a', {0})); }, "xay",
       "xy", 1},
      {"codes 0 and a trailing blank across many blocks",
       [](RuleSet& r) {
         // The blank made from the first c is followed by 17 zeros and another blank, so trimming
         // has to look past the zeros to find it.
         AddPreference(r, "a", {0});
         AddPreference(r, "c", {32});
       },
       Bytes(20, 'a') + "b" + Bytes(20, 'a') + "bc" + Bytes(17, 'a') + "c", "bb", 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    RuleSet rules;
    c.rules(rules);
    const std::uint32_t start = StateBefore(kLcgMask);
    RandomSource plain{start};
    const Outcome a = RunPlain(c.line, rules, plain);
    ASSERT_TRUE(a.line.has_value()) << a.message;
    EXPECT_EQ(*a.line, c.expected);
    // Counts the draws of the plain passes. The engines are then held to the plain state below, so
    // they are bound to the same count.
    EXPECT_EQ(a.state, Advance(start, c.draws));
    for (const NamedVariant& named : EngineVariants()) {
      SCOPED_TRACE(named.name);
      RandomSource prepared{start};
      LineEngineHandle engine = PrepareEngine(rules, named.variant);
      const Outcome b = RunPrepared(c.line, engine, prepared);
      ASSERT_TRUE(b.line.has_value()) << b.message;
      EXPECT_EQ(*b.line, c.expected);
      EXPECT_EQ(b.state, a.state);
    }
  }
}

TEST(TransformLine, CodesBeyondAByteStopTheRun) {
  // -32768 is listed apart from -256 because its absolute value does not fit in 16 bits, so
  // negating it at that width would not give a positive number.
  const std::vector<std::pair<const char*, std::function<void(RuleSet&)>>> cases = {
      {"ligature 256",
       [](RuleSet& r) {
         r.ligatures.push_back({"a", 256});
       }},
      {"preference -256", [](RuleSet& r) { AddPreference(r, "a", {-256}); }},
      {"preference -32768", [](RuleSet& r) { AddPreference(r, "a", {-32768}); }},
      {"alternative 300",
       [](RuleSet& r) {
         EquivalenceRule rule = Equivalence('a', {300});
         rule.choiceCount = 2;
         r.equivalences.push_back(rule);
       }},
  };
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    RuleSet rules;
    build(rules);
    const std::uint32_t start = StateBefore(kLcgMask);  // a draw picks the last slot
    RandomSource plain{start};
    const Outcome a = RunPlain("xa b", rules, plain);
    EXPECT_FALSE(a.line.has_value());
    EXPECT_EQ(a.message, "Illegal function call");
    for (const NamedVariant& named : EngineVariants()) {
      SCOPED_TRACE(named.name);
      RandomSource prepared{start};
      LineEngineHandle engine = PrepareEngine(rules, named.variant);
      const Outcome b = RunPrepared("xa b", engine, prepared);
      EXPECT_FALSE(b.line.has_value());
      EXPECT_EQ(b.message, "Illegal function call");
      // The states must agree after a stop too. The alternative 300 is reached only through a
      // draw, so that case has already moved the state when it stops.
      EXPECT_EQ(b.state, a.state);
    }
  }
}

// Compares random rule sets and lines over 400 seeds. The same engines serve every line of a seed,
// so anything carried over wrongly from one line, or from a stop, shows up in the next ones.
TEST(TransformLine, PreparedEngineMatchesThePlainPasses) {
  int stops = 0, lines = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    Generator gen(seed);
    const RuleSet rules = gen.Rules();
    // Short steps put many step boundaries (and cuts between regions) into every line.
    const int step = gen.Chance(0.5) ? 0 : gen.Uniform(1, 40);
    std::vector<LineEngineHandle> engines;
    std::vector<RandomSource> prepared;
    const std::vector<NamedVariant> variants = EngineVariants(static_cast<std::size_t>(step));
    for (const NamedVariant& named : variants) engines.push_back(PrepareEngine(rules, named.variant));
    RandomSource plain;
    SeedRandom(plain, SeedFromClock(gen.Uniform(0, 23), gen.Uniform(0, 59), gen.Uniform(0, 59), gen.Uniform(0, 99)));
    // engines, prepared and variants share one index, and each engine owns a source that starts as
    // a copy of the plain one. A shared source would let one engine's draws move another's start.
    prepared.assign(engines.size(), plain);
    const int count = gen.Uniform(1, 40);
    for (int i = 0; i < count; ++i) {
      if (gen.Chance(0.05)) {  // the state changed from outside between lines
        plain.state = static_cast<std::uint32_t>(gen.Uniform(0, 0xFFFFFF));
        // All sources must change together, or the comparison would fail because of the test
        // itself. An engine may not rely on the state it left after the line before.
        for (RandomSource& random : prepared) random = plain;
      }
      const Bytes line = gen.Line();
      const Outcome a = RunPlain(line, rules, plain);
      for (std::size_t v = 0; v < engines.size(); ++v) {
        const Outcome b = RunPrepared(line, engines[v], prepared[v]);
        const auto where = [&] {
          return "seed " + std::to_string(seed) + " line " + std::to_string(i) + " " + variants[v].name;
        };
        ASSERT_EQ(a.line.has_value(), b.line.has_value()) << where();
        if (a.line) {
          ASSERT_EQ(*a.line, *b.line) << where();
        } else {
          ASSERT_EQ(b.message, a.message) << where();
        }
        ASSERT_EQ(a.state, b.state) << where();
      }
      if (a.line) {
        // A line cannot grow, because a ligature puts one code in place of its text and the other
        // passes replace codes one for one. This is what lets the result fit in the line's own
        // buffer.
        ASSERT_LE(a.line->size(), line.size());
      } else {
        ASSERT_EQ(a.message, "Illegal function call");
        ++stops;
      }
      ++lines;
    }
  }
  // The mix reaches both outcomes.
  EXPECT_GT(stops, 10);
  EXPECT_GT(lines - stops, 1000);
}

// Ligatures of half a vector block to many blocks, two matches side by side at every
// offset of a block: every byte of a match after the first is hidden, also from the preference after
// them, which would write over any byte left visible. With a text of one byte repeated
// two matches can share bytes; with another first byte they cannot.
TEST(TransformLine, LongLigaturesAtEveryOffsetOfABlockHideAllTheirBytes) {
  for (const std::size_t length : {16, 17, 31, 32, 33, 34, 40, 63, 64, 65, 100, 139, 140, 300}) {
    for (const bool repeated : {true, false}) {
      // The two forms test different ways of finding the next match. In a run of a, a match could
      // start at nearly every byte, so the second must be looked for only after the first one
      // ends.
      const Bytes text = repeated ? Bytes(length, 'a') : "b" + Bytes(length - 1, 'a');
      RuleSet rules;
      rules.ligatures.push_back({text, 200});
      AddPreference(rules, "aa", {'P', 'Q'});
      std::vector<LineEngineHandle> engines;
      for (const NamedVariant& named : EngineVariants()) engines.push_back(PrepareEngine(rules, named.variant));
      for (std::size_t before = 0; before <= 64; ++before) {
        const Bytes x(before, 'x');
        const Bytes line = x + text + text + "aa";
        // The preference may match only the final "aa". If the last byte of the second ligature
        // stayed visible, "aa" would also match one byte early and write a P into the hidden part.
        const Bytes expected = x + B({200, 200}) + "PQ";
        SCOPED_TRACE(std::to_string(length) + (repeated ? " a" : " ba") + " after " + std::to_string(before));
        RandomSource plain;
        ASSERT_EQ(TransformLine(line, rules, plain), expected);
        for (std::size_t v = 0; v < engines.size(); ++v) {
          RandomSource prepared;
          ASSERT_EQ(RunPrepared(line, engines[v], prepared).line, expected) << EngineVariants()[v].name;
        }
      }
    }
  }
}

// Long lines in parts where they may be cut, with stretches that cannot be cut for longer
// than a few regions (swept then), at the start, inside and at the end of the line.
TEST(TransformLine, LongLinesCutAndSweptGiveTheBytesOfThePlainPasses) {
  RuleSet rules;
  rules.ligatures.push_back({"aa", 200});
  AddPreference(rules, "ab", {'X', -'Y'});
  AddPreference(rules, " a", {'_', 'Z'});
  rules.equivalences.push_back(Equivalence('a', {'A', 'B'}));
  // The odd length leaves one a after 1500 ligatures. That a draws when the line ends or another
  // word follows, and in the last line it joins the b to give X and Y.
  const Bytes run(3001, 'a');
  Bytes words;
  // In each " ab", the codes of "ab" are written first and those of " a" over them, so the blank,
  // a and b end as _, Z and Y without a draw.
  for (int i = 0; i < 400; ++i) words += "x ab c ";
  const Bytes lines[] = {run, words + run, words + run + words, run + words, words + run + " " + run + "b  "};
  for (const std::size_t step : {std::size_t{0}, std::size_t{5}, std::size_t{40}}) {
    for (const NamedVariant& named : EngineVariants(step)) {
      SCOPED_TRACE(std::string(named.name) + " step " + std::to_string(step));
      LineEngineHandle engine = PrepareEngine(rules, named.variant);
      // Both sources run on through all five lines, so a wrong number of draws in one line also
      // spoils the lines after it.
      RandomSource plain{4242}, prepared{4242};
      for (const Bytes& line : lines) {
        const Outcome a = RunPlain(line, rules, plain);
        const Outcome b = RunPrepared(line, engine, prepared);
        ASSERT_EQ(b.line, a.line);
        ASSERT_EQ(b.state, a.state);
      }
    }
  }
}

// Rule sets far larger than a font needs: many groups of rules matched at once (up to four
// groups of each length have kernels of their own, more take the general one), and more
// codes than the region passes give ids to (then the sweep takes every line).
TEST(TransformLine, ManyRulesGiveTheBytesOfThePlainPasses) {
  struct Sizes {
    int ligatures, preferences;
    int longest;  // of a ligature; a preference may be a byte longer
  };
  const Sizes cases[] = {{30, 180, 4}, {30, 300, 4}, {20, 22, 1}, {9, 12, 1}, {17, 30, 2},
                         {12, 20, 2},  {24, 40, 3},  {22, 28, 3}, {20, 25, 4}};
  for (const Sizes& sizes : cases) {
    const int preferences = sizes.preferences;
    SCOPED_TRACE(std::to_string(sizes.ligatures) + " ligatures, " + std::to_string(preferences) + " preferences of " +
                 std::to_string(sizes.longest));
    // The preference counts differ from case to case, so each case gets its own repeatable
    // sequence.
    Generator gen(static_cast<unsigned>(preferences));
    RuleSet rules;
    const Bytes letters = "abcdefgh ";
    auto text = [&](int length) {
      Bytes t;
      // Indexes 0 to 8 cover the eight letters and the blank. So few letters make matches frequent
      // and rules overlap; 20 ligatures of one byte must even repeat some texts.
      for (int i = 0; i < length; ++i) t.push_back(letters[static_cast<std::size_t>(gen.Uniform(0, 8))]);
      return t;
    };
    for (int i = 0; i < sizes.ligatures; ++i)
      rules.ligatures.push_back(
          {text(gen.Uniform(1, sizes.longest)), static_cast<std::int16_t>(gen.Uniform(-255, 255))});
    for (int i = 0; i < preferences; ++i) {
      // One code each, so that the ids suffice for 180 of them.
      PreferenceRule rule;
      rule.pattern = text(gen.Uniform(1, sizes.longest + 1));
      // Codes within -255 to 255 fit a byte, and the alternatives are letters, so these lines test
      // matching and drawing rather than stops.
      rule.codes.push_back(static_cast<std::int16_t>(gen.Uniform(-255, 255)));
      // Added directly, without a word-start entry, so a pattern that begins with a blank acts
      // here as a preference only.
      rules.preferences.push_back(rule);
    }
    for (const char c : Bytes("abcdefgh")) rules.equivalences.push_back(Equivalence(c, {'X', 'Y', 'Z'}));
    std::vector<LineEngineHandle> engines;
    const std::vector<NamedVariant> variants = EngineVariants();
    for (const NamedVariant& named : variants) engines.push_back(PrepareEngine(rules, named.variant));
    RandomSource plain{12345};
    std::vector<RandomSource> prepared(engines.size(), plain);
    for (int i = 0; i < 60; ++i) {
      const Bytes line = text(gen.Uniform(0, 400));
      const Outcome a = RunPlain(line, rules, plain);
      for (std::size_t v = 0; v < engines.size(); ++v) {
        const Outcome b = RunPrepared(line, engines[v], prepared[v]);
        ASSERT_EQ(b.line, a.line) << variants[v].name << " line " << i;
        ASSERT_EQ(b.state, a.state) << variants[v].name << " line " << i;
      }
    }
  }
}

}  // namespace
