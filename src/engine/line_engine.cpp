// The prepared engine: the same passes as TransformLine, done in one sweep of blocks over
// the line, in the line's own buffer.
//
// How the sweep keeps the order of the passes. Every pattern rule (the ligatures, then
// the preferences, in table order) gets a lag: the sum of (length - 1) over itself and all
// rules before it. When the sweep has reached position E, rule k has looked at every start
// position below E - lag(k). A match of rule k at p reads and writes positions below
// p + length(k), and every earlier rule has by then handled all starts up to there, so a
// ligature sees exactly the bytes an earlier ligature left, and where two matches share
// positions the one of the later rule writes last, as in the plain passes. Positions below
// the smallest frontier are final: they get their equivalence draw and are assembled into
// the front of the buffer, behind every byte a rule can still read.
//
// Codes are kept only for a window from the next position to assemble to a little past
// the sweep, so memory stays at the line plus a few blocks whatever the line's length.
// The random states are made ahead in lanes that jump 32 steps at once, which breaks the
// chain of dependent multiplications; the draw loop only takes the next state.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/runstop.h"
#include "engine/engine.h"
#include "engine/lcg.h"
#include "engine/passes.h"

namespace {

constexpr std::size_t kBlock = 16 * 1024;  // positions swept per step
constexpr std::size_t kLanes = 32;         // random states made side by side
constexpr std::size_t kStateBatch = 16 * 1024;
constexpr std::size_t kRowWidth = 12;      // slots of one equivalence row (11 used)
constexpr LcgJump kLaneJump = LcgJumpOf(kLanes);

struct PatternRule {
  Bytes pattern;
  std::vector<std::int16_t> codes;  // a preference's codes, or the one ligature code
  bool ligature = false;
  std::size_t lag = 0;
  unsigned slot = 0;                // candidate bucket of the first byte
  std::size_t done = 0;             // start positions below this are handled (per line)
  std::size_t next = 0;             // a ligature's next possible match (per line)
};

struct WordStart {
  Bytes pattern;
  std::vector<std::int16_t> codes;  // for positions 1 to length, as far as given
};

}  // namespace

struct LineEngine {
  RuleSet rules;          // kept for the plain passes
  bool plain = false;     // some pattern holds a byte 0: run the plain passes instead

  std::vector<PatternRule> patterns;  // ligatures, then preferences
  std::vector<WordStart> wordStarts;
  std::size_t wordStartLength = 0;    // longest word-start pattern
  std::size_t longestPattern = 1;
  std::size_t block = kBlock;

  // Candidate filter: a start position can begin a match only if its byte pair is marked.
  std::vector<std::uint64_t> pairMarks = std::vector<std::uint64_t>(65536 / 64, 0);
  std::array<unsigned, 256> slotOf{};  // first byte -> bucket (0: no pattern starts so)
  unsigned slots = 0;

  // Equivalences by code: row 0 is none; row r holds base and alternatives and its count.
  std::vector<std::uint16_t> rowOfCode = std::vector<std::uint16_t>(65536, 0);
  std::vector<std::int16_t> alternatives = std::vector<std::int16_t>(kRowWidth, 0);
  std::vector<std::uint32_t> choices = std::vector<std::uint32_t>(1, 0);

  // Working buffers, reused from line to line.
  std::vector<std::int16_t> codes;      // codes of positions codesBase and up
  std::vector<std::uint32_t> found;     // candidate positions, relative to the step's start
  std::vector<std::uint32_t> sorted;    // the same, bucketed by first byte
  std::vector<std::uint32_t> bucketStart, bucketFill;

  // Random states made ahead: states[stateNext] is the next draw's state.
  std::vector<std::uint32_t> states;
  std::size_t stateNext = 0;
  bool statesValid = false;
  std::uint32_t stateNow = 0;  // the source's state when the next unused one follows it
};

LineEngineHandle& LineEngineHandle::operator=(LineEngineHandle&& other) noexcept {
  if (this != &other) {
    delete engine;
    engine = other.engine;
    other.engine = nullptr;
  }
  return *this;
}

LineEngineHandle::~LineEngineHandle() { delete engine; }

namespace {

bool HasZeroByte(const Bytes& text) { return text.find('\0') != Bytes::npos; }

void MarkPairs(LineEngine& e, const Bytes& pattern) {
  const auto first = static_cast<unsigned char>(pattern[0]);
  if (pattern.size() == 1) {
    for (unsigned second = 0; second < 256; ++second) {
      const unsigned pair = first << 8 | second;
      e.pairMarks[pair >> 6] |= std::uint64_t{1} << (pair & 63);
    }
  } else {
    const unsigned pair = first << 8 | static_cast<unsigned char>(pattern[1]);
    e.pairMarks[pair >> 6] |= std::uint64_t{1} << (pair & 63);
  }
  if (e.slotOf[first] == 0) e.slotOf[first] = ++e.slots;
}

void PrepareEquivalences(LineEngine& e) {
  for (const EquivalenceRule& rule : e.rules.equivalences) {
    const std::int16_t base = rule.codes[0];
    if (base <= 0) continue;  // a draw only ever looks up positive codes
    auto& row = e.rowOfCode[static_cast<std::uint16_t>(base)];
    if (row != 0) continue;   // the first rule with a base is the one used
    row = static_cast<std::uint16_t>(e.choices.size());
    e.choices.push_back(static_cast<std::uint32_t>(UsableChoiceCount(rule)));
    for (std::size_t slot = 0; slot < kRowWidth; ++slot)
      e.alternatives.push_back(slot < rule.codes.size() ? rule.codes[slot] : 0);
  }
}

// Makes more random states after the last one held (or after `from` when none is held).
void MakeStates(LineEngine& e, std::size_t needed) {
  // Drop the used ones, keep the rest at the front.
  std::size_t kept = e.states.size() - e.stateNext;
  std::uint32_t last = kept ? e.states.back() : e.stateNow;
  if (kept) std::memmove(e.states.data(), e.states.data() + e.stateNext, kept * sizeof(std::uint32_t));
  std::size_t batch = std::max(needed, kStateBatch);
  batch = (batch + kLanes - 1) / kLanes * kLanes;
  e.states.resize(kept + batch);
  e.stateNext = 0;
  std::uint32_t* s = e.states.data() + kept;
  for (std::size_t i = 0; i < kLanes; ++i) {
    last = LcgStep(last);
    s[i] = last;
  }
  for (std::size_t i = kLanes; i < batch; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane)
      s[i + lane] = (kLaneJump.multiplier * s[i + lane - kLanes] + kLaneJump.increment) & kLcgMask;
  }
}

inline bool PairMarked(const LineEngine& e, const unsigned char* w, std::size_t p) {
  const unsigned pair = static_cast<unsigned>(w[p]) << 8 | w[p + 1];
  return (e.pairMarks[pair >> 6] >> (pair & 63)) & 1;
}

}  // namespace

LineEngineHandle PrepareEngine(const RuleSet& rules) { return PrepareEngine(rules, 0); }

LineEngineHandle PrepareEngine(const RuleSet& rules, std::size_t stepLength) {
  LineEngineHandle handle;
  handle.engine = new LineEngine;
  LineEngine& e = *handle.engine;
  e.rules = rules;

  std::size_t lag = 0;
  auto add = [&](const Bytes& pattern, std::vector<std::int16_t> codes, bool ligature) {
    if (HasZeroByte(pattern)) e.plain = true;
    PatternRule rule;
    rule.pattern = pattern;
    rule.codes = std::move(codes);
    rule.ligature = ligature;
    lag += pattern.size() - 1;
    rule.lag = lag;
    e.longestPattern = std::max(e.longestPattern, pattern.size());
    MarkPairs(e, pattern);
    rule.slot = e.slotOf[static_cast<unsigned char>(pattern[0])];
    e.patterns.push_back(std::move(rule));
  };
  for (const LigatureRule& rule : rules.ligatures) {
    if (rule.text.empty()) continue;  // never filled by the loader: not a rule
    add(rule.text, {rule.code}, true);
  }
  for (const PreferenceRule& rule : rules.preferences) {
    if (rule.pattern.empty()) continue;  // matches everywhere and writes nothing
    add(rule.pattern, {rule.codes.begin(), rule.codes.begin() + UsableCodeCount(rule)}, false);
  }
  for (const WordStartEntry& entry : rules.wordStarts) {
    const PreferenceRule* rule = WordStartPreference(rules, entry);
    if (rule == nullptr) continue;
    if (HasZeroByte(entry.pattern)) e.plain = true;
    WordStart start;
    start.pattern = entry.pattern;
    for (std::size_t j = 1; j <= entry.pattern.size() && j < rule->codes.size(); ++j)
      start.codes.push_back(rule->codes[j]);
    e.wordStartLength = std::max(e.wordStartLength, entry.pattern.size());
    e.wordStarts.push_back(std::move(start));
  }
  // A step at least as long as the lags keeps the re-examined overlap below one step.
  e.block = stepLength ? stepLength : std::max(kBlock, lag + e.longestPattern);
  e.bucketStart.assign(e.slots + 2, 0);
  e.bucketFill.assign(e.slots + 2, 0);
  PrepareEquivalences(e);
  return handle;
}

void TransformLineInPlace(LineEngineHandle& handle, RandomSource& random, Bytes& line) {
  LineEngine& e = *handle.engine;
  if (e.plain) {
    line = TransformLine(line, e.rules, random);
    return;
  }
  const std::size_t n = line.size();
  if (n == 0) return;
  auto* w = reinterpret_cast<unsigned char*>(line.data());  // w[n] is the string's 0

  if (!e.statesValid || e.stateNow != random.state) {
    e.states.clear();
    e.stateNext = 0;
    e.stateNow = random.state;
    e.statesValid = true;
  }
  for (PatternRule& rule : e.patterns) rule.done = rule.next = 0;

  std::size_t codesBase = 0;  // position of codes[0]
  std::size_t codesEnd = 0;   // codes are set up for positions below this
  std::size_t drawn = 0;      // positions below this are drawn and assembled
  std::size_t out = 0;        // bytes of the result so far, at the front of the buffer
  bool wordStartsDone = e.wordStarts.empty();
  bool bad = false;
  const std::int16_t* alternatives = e.alternatives.data();
  const std::uint32_t* choices = e.choices.data();
  const std::uint16_t* rowOfCode = e.rowOfCode.data();

  for (std::size_t reach = 0; reach < n;) {
    reach = std::min(n, reach + e.block);
    const bool last = reach == n;

    // The window of codes: drop what is assembled, set up the positions a rule can reach.
    const std::size_t keep = codesEnd - drawn;
    if (codesBase != drawn && keep)
      std::memmove(e.codes.data(), e.codes.data() + (drawn - codesBase), keep * sizeof(std::int16_t));
    codesBase = drawn;
    const std::size_t codesTo = last ? n : std::min(n, reach + e.longestPattern);
    if (e.codes.size() < codesTo - codesBase) e.codes.resize(codesTo - codesBase);
    std::int16_t* codes = e.codes.data() - codesBase;  // codes[p] for position p
    for (std::size_t p = codesEnd; p < codesTo; ++p) codes[p] = w[p];
    codesEnd = codesTo;

    if (!e.patterns.empty()) {
      // Candidates: start positions whose byte pair begins some pattern, by first byte.
      const std::size_t from = e.patterns.back().done;  // the smallest frontier
      const std::size_t to = last ? n : reach - std::min(reach, e.patterns.front().lag);
      if (e.found.size() < to - from + 1) {
        e.found.resize(to - from + 1);
        e.sorted.resize(to - from + 1);
      }
      std::uint32_t* found = e.found.data();
      std::size_t count = 0;
      for (std::size_t p = from; p < to; ++p) {
        found[count] = static_cast<std::uint32_t>(p - from);
        count += PairMarked(e, w, p);
      }
      // Counting sort: bucket s holds sorted[start[s] .. start[s + 1]).
      std::uint32_t* start = e.bucketStart.data();
      std::fill(start, start + e.slots + 2, 0);
      for (std::size_t i = 0; i < count; ++i) ++start[e.slotOf[w[from + found[i]]] + 1];
      for (unsigned s = 2; s <= e.slots + 1; ++s) start[s] += start[s - 1];
      std::uint32_t* fill = e.bucketFill.data();
      std::copy(start, start + e.slots + 2, fill);
      std::uint32_t* sorted = e.sorted.data();
      for (std::size_t i = 0; i < count; ++i) sorted[fill[e.slotOf[w[from + found[i]]]]++] = found[i];

      for (PatternRule& rule : e.patterns) {
        const std::size_t end = last ? n : std::max(rule.done, reach - std::min(reach, rule.lag));
        const std::size_t length = rule.pattern.size();
        const auto* pattern = reinterpret_cast<const unsigned char*>(rule.pattern.data());
        const std::uint32_t* c = sorted + start[rule.slot];
        const std::uint32_t* cEnd = sorted + start[rule.slot + 1];
        for (; c != cEnd; ++c) {
          const std::size_t p = from + *c;
          if (p < rule.done || p < rule.next) continue;
          if (p >= end) break;
          if (p + length > n || std::memcmp(w + p, pattern, length) != 0) continue;
          if (rule.ligature) {
            std::memset(w + p, 0, length);
            codes[p] = rule.codes[0];
            for (std::size_t q = p + 1; q < p + length; ++q) codes[q] = 0;
            rule.next = p + length;
          } else {
            for (std::size_t j = 0; j < rule.codes.size(); ++j) codes[p + j] = rule.codes[j];
          }
        }
        rule.done = end;
      }
    }

    const std::size_t frontier = e.patterns.empty() ? reach : e.patterns.back().done;
    if (!wordStartsDone && (last || frontier >= e.wordStartLength)) {
      for (const WordStart& start : e.wordStarts) {
        if (n < start.pattern.size() || std::memcmp(w, start.pattern.data(), start.pattern.size()) != 0)
          continue;
        for (std::size_t j = 0; j < start.codes.size(); ++j) codes[j] = start.codes[j];
      }
      wordStartsDone = true;
    }
    if (!wordStartsDone) continue;

    // Draw and assemble the positions no rule can change any more.
    const std::size_t drawTo = last ? n : frontier;
    if (drawTo > drawn) {
      const std::size_t needed = drawTo - drawn;
      if (e.states.size() - e.stateNext < needed) MakeStates(e, needed);
      const std::uint32_t* state = e.states.data() + e.stateNext;
      const std::uint32_t* stateFirst = state;
      unsigned worst = 0;
      for (std::size_t p = drawn; p < drawTo; ++p) {
        int code = codes[p];
        const std::uint32_t row = rowOfCode[static_cast<std::uint16_t>(code)];
        const std::uint32_t r = (*state * choices[row]) >> 24;
        const int chosen = alternatives[row * kRowWidth + r];
        code = row ? chosen : code;
        state += row != 0;
        const unsigned value = static_cast<unsigned>(std::abs(code));
        worst |= value;
        w[out] = static_cast<unsigned char>(value);
        out += code != 0;
      }
      bad |= worst > 255;
      if (state != stateFirst) {
        e.stateNext += static_cast<std::size_t>(state - stateFirst);
        random.state = state[-1];
        e.stateNow = random.state;
      }
      drawn = drawTo;
    }
  }

  while (out > 0 && w[out - 1] == kBlank) --out;
  line.resize(out);
  if (bad) RunError("Illegal function call");
}
