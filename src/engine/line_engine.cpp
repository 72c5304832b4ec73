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
// Within a step the work follows the candidates, not the rules: one scan finds the start
// positions whose byte pair begins some pattern, each is checked against the few rules of
// its pair, and the possible matches are then taken in rule order, position order within
// a rule. A ligature match is taken only if its bytes are still unclaimed when its turn
// comes (bytes only ever change to 0, and no pattern holds a 0), which is what the plain
// passes' search on the zeroed working line gives.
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

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/runstop.h"
#include "engine/engine.h"
#include "engine/lcg.h"
#include "engine/passes.h"
#include "engine/pieces.h"

namespace {

constexpr std::size_t kBlock = 16 * 1024;  // positions swept per step
constexpr std::size_t kLanes = 32;         // random states made side by side
constexpr std::size_t kStateBatch = 16 * 1024;
constexpr int kRowWidth = 12;              // slots of one equivalence row (11 used)
constexpr LcgJump kLaneJump = LcgJumpOf(kLanes);

struct PatternRule {
  Bytes pattern;
  std::vector<std::int16_t> codes;  // a preference's codes, or the one ligature code
  bool ligature = false;
  std::size_t lag = 0;
  // What a match writes from its start: the codes (a ligature: its code, then zeros).
  std::vector<std::int16_t> writes;
  // The same as a blend of 8 codes, when they fit: codes = codes & ~mask | value.
  bool blend = false;
  std::array<std::uint64_t, 2> mask{}, value{};
};

struct WordStart {
  Bytes pattern;
  std::vector<std::int16_t> codes;  // for positions 1 to length, as far as given
};

}  // namespace

// Random states made ahead: states[next] is the next draw's state, `last` the one before
// it, from which they are made on when none is held.
struct StateQueue {
  std::vector<std::uint32_t> states;
  std::size_t next = 0;
  std::uint32_t last = 0;
  std::size_t batch = kStateBatch;  // states made at a time, at least

  void Reset(std::uint32_t state) {
    states.clear();
    next = 0;
    last = state;
  }
  // At least `count` states from the next one on.
  const std::uint32_t* Need(std::size_t count);
  // The states before `upTo` are used.
  void Used(const std::uint32_t* upTo) {
    next = static_cast<std::size_t>(upTo - states.data());
    if (next != 0) last = states[next - 1];
  }
};

// The working buffers of one sweep; each thread that sweeps has its own.
struct SweepBuffers {
  std::vector<std::int16_t> codes;       // codes of positions codesBase and up
  std::vector<std::uint32_t> found;      // candidate positions, relative to the step's start
  std::vector<std::uint16_t> foundSlot;  // their buckets
  std::vector<std::uint64_t> hits = std::vector<std::uint64_t>(64);  // a run of possible matches: rule << 32 | relative position
  StateQueue states;                     // the random states of the draws
};

struct LineEngine {
  RuleSet rules;          // kept for the plain passes
  bool plain = false;     // some pattern holds a byte 0: run the plain passes instead

  std::vector<PatternRule> patterns;  // ligatures, then preferences
  std::size_t ligatureCount = 0;
  std::vector<WordStart> wordStarts;
  std::size_t wordStartLength = 0;    // longest word-start pattern
  std::size_t longestPattern = 1;
  std::size_t block = kBlock;

  // Candidates: a start position can begin a match only if its byte pair has a bucket.
  // A pattern of two bytes or more belongs to the bucket of its first pair; a pattern of
  // one byte b to every bucket of a pair that begins with b.
  std::vector<std::uint16_t> slotOfPair = std::vector<std::uint16_t>(65536, 0);  // first | second << 8
  std::vector<std::uint32_t> slotRulesStart;  // rules of bucket s: slotRules[start[s] .. start[s+1])
  std::vector<std::uint32_t> slotRules;
  // joinsPair[first | second << 8]: the two bytes stand side by side in some pattern, so
  // a match can span the place between them. A line splits freely between any other two.
  std::vector<std::uint8_t> joinsPair = std::vector<std::uint8_t>(65536, 0);

  // Draws by code: drawOf[code] = row << 5 | draws << 4 | choice count, where draws is 1
  // when the code takes a draw (it is positive and some rule's base). Row r + index holds
  // the byte the draw's index gives (slot 0: the code's own), or 256 and up for a code that
  // is no byte. A code no line can hold has row 0, the row of code 0, which gives 0.
  std::vector<std::uint32_t> drawOf = std::vector<std::uint32_t>(65536, 0);
  std::vector<std::uint16_t> drawnByte = std::vector<std::uint16_t>(1, 0);
  std::array<std::uint64_t, 256> keepShuffle{};  // for 8 bytes with the kept ones as bits: their places, first to last
  bool ssse3 = false;

  SweepBuffers buffers;  // working buffers of the line-by-line path, reused from line to line

  // The states made ahead in `buffers` are those after the source's state when their
  // `last` equals it (and they were made at all).
  bool statesValid = false;
};

void EngineDelete::operator()(LineEngine* engine) const { delete engine; }

void EngineDelete::operator()(SweepBuffers* buffers) const { delete buffers; }

namespace {

bool HasZeroByte(const Bytes& text) { return text.find('\0') != Bytes::npos; }

unsigned PairKey(unsigned first, unsigned second) { return first | second << 8; }

// Gives every pair that can begin a match its bucket, and every bucket its rules.
void AssignSlots(LineEngine& e) {
  std::array<bool, 256> single{};
  unsigned slots = 0;
  for (const PatternRule& rule : e.patterns) {
    const auto first = static_cast<unsigned char>(rule.pattern[0]);
    if (rule.pattern.size() == 1) {
      single[first] = true;
      continue;
    }
    auto& slot = e.slotOfPair[PairKey(first, static_cast<unsigned char>(rule.pattern[1]))];
    if (slot == 0) slot = static_cast<std::uint16_t>(++slots);
  }
  for (unsigned first = 0; first < 256; ++first) {
    if (!single[first]) continue;
    std::uint16_t any = 0;  // made when a pair is left (never for first byte 0: no pattern holds one)
    for (unsigned second = 0; second < 256; ++second) {
      auto& slot = e.slotOfPair[PairKey(first, second)];
      if (slot != 0) continue;
      if (any == 0) any = static_cast<std::uint16_t>(++slots);
      slot = any;
    }
  }
  std::vector<std::vector<std::uint32_t>> rulesOf(slots + 1);
  for (std::size_t k = 0; k < e.patterns.size(); ++k) {
    const Bytes& pattern = e.patterns[k].pattern;
    const auto first = static_cast<unsigned char>(pattern[0]);
    if (pattern.size() > 1) {
      rulesOf[e.slotOfPair[PairKey(first, static_cast<unsigned char>(pattern[1]))]].push_back(
          static_cast<std::uint32_t>(k));
      continue;
    }
    std::vector<bool> seen(slots + 1, false);
    for (unsigned second = 0; second < 256; ++second) {
      const unsigned slot = e.slotOfPair[PairKey(first, second)];
      if (!seen[slot]) rulesOf[slot].push_back(static_cast<std::uint32_t>(k));
      seen[slot] = true;
    }
  }
  for (const PatternRule& rule : e.patterns)
    for (std::size_t i = 1; i < rule.pattern.size(); ++i)
      e.joinsPair[PairKey(static_cast<unsigned char>(rule.pattern[i - 1]), static_cast<unsigned char>(rule.pattern[i]))] = 1;
  e.slotRulesStart.assign(1, 0);
  for (const auto& list : rulesOf) {
    e.slotRules.insert(e.slotRules.end(), list.begin(), list.end());
    e.slotRulesStart.push_back(static_cast<std::uint32_t>(e.slotRules.size()));
  }
}

// The byte a code produces, or 256 and up when its absolute value is above 255.
std::uint16_t ByteOfCode(int code) {
  const int value = code < 0 ? -code : code;
  return static_cast<std::uint16_t>(value > 255 ? 0x100 | (value & 0xFF) : value);
}

// The draw table for every code a line can hold: the bytes, and every code a pattern rule
// or a word start writes.
void PrepareDraws(LineEngine& e) {
  std::vector<const EquivalenceRule*> ruleOf(32768, nullptr);
  for (const EquivalenceRule& rule : e.rules.equivalences) {
    const std::int16_t base = rule.codes[0];
    if (base <= 0) continue;  // a draw only ever looks up positive codes
    if (ruleOf[static_cast<std::size_t>(base)] == nullptr) ruleOf[static_cast<std::size_t>(base)] = &rule;
  }
  std::vector<bool> done(65536, false);
  done[0] = true;  // row 0
  auto add = [&](std::int16_t code) {
    const auto key = static_cast<std::uint16_t>(code);
    if (done[key]) return;
    done[key] = true;
    const auto row = static_cast<std::uint32_t>(e.drawnByte.size());
    const EquivalenceRule* rule = code > 0 ? ruleOf[static_cast<std::size_t>(code)] : nullptr;
    if (rule == nullptr) {
      e.drawOf[key] = row << 5;
      e.drawnByte.push_back(ByteOfCode(code));
      return;
    }
    const int count = UsableChoiceCount(*rule);
    e.drawOf[key] = row << 5 | 1u << 4 | static_cast<std::uint32_t>(count);
    e.drawnByte.push_back(ByteOfCode(code));
    for (int r = 1; r < kRowWidth; ++r) e.drawnByte.push_back(r < count ? ByteOfCode(rule->codes[r]) : 0);
  };
  for (int b = 1; b < 256; ++b) add(static_cast<std::int16_t>(b));
  for (const PatternRule& rule : e.patterns)
    for (std::int16_t code : rule.codes) add(code);
  for (const WordStart& start : e.wordStarts)
    for (std::int16_t code : start.codes) add(code);

  for (unsigned keep = 0; keep < 256; ++keep) {
    std::uint64_t places = 0;
    unsigned k = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (keep & (1u << b)) places |= static_cast<std::uint64_t>(b) << (8 * k++);
    e.keepShuffle[keep] = places;
  }
#if defined(__x86_64__)
  e.ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
#endif
}

// Fills s[0..count) with the states that follow `last`, one step apart (with 8 lanes a
// multiplication where the machine has AVX2).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void FillStates(std::uint32_t last, std::uint32_t* s, std::size_t count) {
  const std::size_t lead = std::min(count, kLanes);
  for (std::size_t i = 0; i < lead; ++i) {
    last = LcgStep(last);
    s[i] = last;
  }
  for (std::size_t i = kLanes; i < count; ++i)
    s[i] = (kLaneJump.multiplier * s[i - kLanes] + kLaneJump.increment) & kLcgMask;
}

}  // namespace

const std::uint32_t* StateQueue::Need(std::size_t count) {
  const std::size_t kept = states.size() - next;
  if (kept >= count) return states.data() + next;
  const std::uint32_t from = kept ? states.back() : last;
  if (kept) std::memmove(states.data(), states.data() + next, kept * sizeof(std::uint32_t));
  const std::size_t made = (std::max(count, batch) + kLanes - 1) / kLanes * kLanes;
  states.resize(kept + made);
  next = 0;
  FillStates(from, states.data() + kept, made);
  return states.data();
}

namespace {

// How many of the n codes take a draw.
std::size_t CountDraws(const std::uint32_t* __restrict drawOf, const std::int16_t* __restrict codes, std::size_t n) {
  std::size_t draws = 0;
  for (std::size_t i = 0; i < n; ++i) draws += (drawOf[static_cast<std::uint16_t>(codes[i])] >> 4) & 1;
  return draws;
}

// Removes the bytes 0 from the count bytes at p; returns how many stay.
std::size_t DropZeros(const LineEngine& e, unsigned char* p, std::size_t count);

// Draws for and assembles `count` codes: each code with a rule takes the next state, and
// each nonzero code puts the byte of its absolute value at out. Returns the bytes put;
// `worst` collects the bytes (256 and up when a code is no byte).
std::size_t DrawAndAssemble(const LineEngine& e, const std::int16_t* __restrict codes, std::size_t count,
                            const std::uint32_t* __restrict& state, unsigned char* __restrict out,
                            unsigned& worst) {
  const std::uint32_t* __restrict drawOf = e.drawOf.data();
  const std::uint16_t* __restrict drawnByte = e.drawnByte.data();
  const std::uint32_t* s = state;
  unsigned all = 0;
  auto one = [&](std::size_t i) {
    const std::uint32_t entry = drawOf[static_cast<std::uint16_t>(codes[i])];
    const std::uint32_t r = (*s * (entry & 15)) >> 24;
    const unsigned value = drawnByte[(entry >> 5) + r];
    s += (entry >> 4) & 1;
    all |= value;
    out[i] = static_cast<unsigned char>(value);
  };
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    one(i);
    one(i + 1);
    one(i + 2);
    one(i + 3);
  }
  for (; i < count; ++i) one(i);
  state = s;
  worst |= all;
  return DropZeros(e, out, count);
}

#if defined(__x86_64__)
__attribute__((target("ssse3,popcnt"))) std::size_t DropZerosShuffled(const std::uint64_t* keepShuffle,
                                                              unsigned char* p, std::size_t count) {
  std::size_t k = 0, i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned keep = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFF;
    const __m128i low = _mm_shuffle_epi8(v, _mm_cvtsi64_si128(static_cast<long long>(keepShuffle[keep & 0xFF])));
    const __m128i high = _mm_shuffle_epi8(_mm_srli_si128(v, 8),
                                          _mm_cvtsi64_si128(static_cast<long long>(keepShuffle[keep >> 8])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + k), low);
    k += static_cast<std::size_t>(__builtin_popcount(keep & 0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + k), high);
    k += static_cast<std::size_t>(__builtin_popcount(keep >> 8));
  }
  for (; i < count; ++i) {
    p[k] = p[i];
    k += p[i] != 0;
  }
  return k;
}
#endif

std::size_t DropZeros(const LineEngine& e, unsigned char* p, std::size_t count) {
#if defined(__x86_64__)
  if (e.ssse3) return DropZerosShuffled(e.keepShuffle.data(), p, count);
#endif
  std::size_t k = 0;
  for (std::size_t i = 0; i < count; ++i) {
    p[k] = p[i];
    k += p[i] != 0;
  }
  return k;
}

// Whether the working line holds the pattern's bytes from `from` on at w.
inline bool Matches(const unsigned char* w, const Bytes& pattern, std::size_t from) {
  const auto* p = reinterpret_cast<const unsigned char*>(pattern.data());
  for (std::size_t i = from; i < pattern.size(); ++i)
    if (w[i] != p[i]) return false;
  return true;
}

// Writes a match's codes at p; a ligature also zeroes its bytes of the working line when
// `hide` (they only need hiding from matches that can still be looked at). The codes
// window has 8 spare entries past its end, so a blend may touch entries past the match.
inline void ApplyMatch(const PatternRule& rule, std::size_t p, std::int16_t* codes, unsigned char* w,
                       bool hide) {
  if (rule.blend) {
    std::uint64_t part[2];
    std::memcpy(part, codes + p, sizeof part);
    part[0] = (part[0] & ~rule.mask[0]) | rule.value[0];
    part[1] = (part[1] & ~rule.mask[1]) | rule.value[1];
    std::memcpy(codes + p, part, sizeof part);
  } else {
    std::memcpy(codes + p, rule.writes.data(), rule.writes.size() * sizeof(std::int16_t));
  }
  if (rule.ligature && hide) std::memset(w + p, 0, rule.pattern.size());
}

// Sorts a few possible matches into rule order, position order within a rule.
void SortHits(std::uint64_t* first, std::uint64_t* last) {
  if (last - first > 32) {
    std::sort(first, last);
    return;
  }
  for (std::uint64_t* i = first + 1; i < last; ++i) {
    const std::uint64_t v = *i;
    std::uint64_t* j = i;
    for (; j > first && j[-1] > v; --j) *j = j[-1];
    *j = v;
  }
}

// The start positions below which rule `lag` has looked once the sweep reached `reach`.
inline std::size_t Frontier(std::size_t reach, std::size_t lag) { return reach > lag ? reach - lag : 0; }

}  // namespace

LineEngineHandle PrepareEngine(const RuleSet& rules) { return PrepareEngine(rules, 0); }

LineEngineHandle PrepareEngine(const RuleSet& rules, std::size_t stepLength) {
  LineEngineHandle handle;
  handle.engine.reset(new LineEngine);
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
    e.patterns.push_back(std::move(rule));
  };
  for (const LigatureRule& rule : rules.ligatures) {
    if (rule.text.empty()) continue;  // never filled by the loader: not a rule
    add(rule.text, {rule.code}, true);
  }
  e.ligatureCount = e.patterns.size();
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
  for (PatternRule& rule : e.patterns) {
    rule.writes = rule.codes;
    if (rule.ligature) rule.writes.resize(rule.pattern.size(), 0);
    rule.blend = rule.writes.size() <= 8;
    for (std::size_t j = 0; j < rule.writes.size() && rule.blend; ++j) {
      const auto bits = static_cast<std::uint64_t>(static_cast<std::uint16_t>(rule.writes[j]));
      rule.mask[j / 4] |= std::uint64_t{0xFFFF} << (16 * (j % 4));
      rule.value[j / 4] |= bits << (16 * (j % 4));
    }
  }
  // A step at least as long as the lags keeps the re-examined overlap below one step.
  e.block = stepLength ? stepLength : std::max(kBlock, lag + e.longestPattern);
  if (!e.plain) AssignSlots(e);
  PrepareDraws(e);
  return handle;
}

namespace {

// One step of the sweep: every possible match whose start the rules handle between the
// sweep having reached `before` and having reached `reach` (`last`: the line's end) is
// taken, its codes written to codes[p] for position p.
void MatchStep(const LineEngine& e, SweepBuffers& b, unsigned char* w, std::size_t n, std::int16_t* codes,
               std::size_t before, std::size_t reach, bool last) {
  const PatternRule* patterns = e.patterns.data();
  const std::size_t firstLag = e.patterns.front().lag;
  const std::size_t lastLag = e.patterns.back().lag;

  // Candidates: start positions whose byte pair begins some pattern.
  const std::size_t from = Frontier(before, lastLag);
  const std::size_t to = last ? n : Frontier(reach, firstLag);
  if (b.found.size() < to - from + 1) {
    b.found.resize(to - from + 1);
    b.foundSlot.resize(to - from + 1);
  }
  std::uint32_t* found = b.found.data();
  std::uint16_t* foundSlot = b.foundSlot.data();
  const std::uint16_t* slotOfPair = e.slotOfPair.data();
  std::size_t count = 0;
  // The last byte pairs with a 0, as at a string's end: the byte after a piece belongs to
  // the next piece, and forms no pattern pair with the piece's last byte anyway.
  const std::size_t pairsTo = to == n ? n - 1 : to;
  for (std::size_t p = from; p < pairsTo; ++p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint16_t pair;  // the two bytes read as one word are first | second << 8
    std::memcpy(&pair, w + p, sizeof pair);
    const unsigned slot = slotOfPair[pair];
#else
    const unsigned slot = slotOfPair[PairKey(w[p], w[p + 1])];
#endif
    found[count] = static_cast<std::uint32_t>(p - from);
    foundSlot[count] = static_cast<std::uint16_t>(slot);
    count += slot != 0;
  }
  if (pairsTo < to && pairsTo >= from) {
    const unsigned slot = slotOfPair[PairKey(w[pairsTo], 0)];
    found[count] = static_cast<std::uint32_t>(pairsTo - from);
    foundSlot[count] = static_cast<std::uint16_t>(slot);
    count += slot != 0;
  }

  // Possible matches of each candidate with the rules of its pair, within the starts
  // each rule handles in this step (a step over the whole line takes them all), come
  // in position order. They are taken in rule order, position order within a rule;
  // only matches that share positions can change each other, so each run of
  // overlapping ones is settled as soon as the next match starts past it: a lone one
  // stands as found, the others are ordered and each holds when its bytes still do
  // (a ligature zeroes them).
  const std::size_t hideBelow = last ? e.wordStartLength : n;
  std::uint64_t* run = b.hits.data();
  std::size_t runRoom = b.hits.size();
  std::size_t runCount = 0;
  std::size_t runEnd = 0;  // the run covers positions below this
  auto settle = [&] {
    if (runCount == 1) {
      const std::size_t q = from + static_cast<std::uint32_t>(run[0]);
      ApplyMatch(patterns[run[0] >> 32], q, codes, w, q < hideBelow);
    } else if (runCount > 1) {
      SortHits(run, run + runCount);
      for (std::size_t h = 0; h < runCount; ++h) {
        const PatternRule& rule = patterns[run[h] >> 32];
        const std::size_t q = from + static_cast<std::uint32_t>(run[h]);
        if (Matches(w + q, rule.pattern, 0)) ApplyMatch(rule, q, codes, w, true);
      }
    }
    runCount = 0;
  };
  const bool whole = before == 0 && last;
  const std::uint32_t* slotRulesStart = e.slotRulesStart.data();
  const std::uint32_t* slotRules = e.slotRules.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t p = from + found[i];
    for (std::uint32_t j = slotRulesStart[foundSlot[i]]; j < slotRulesStart[foundSlot[i] + 1]; ++j) {
      const std::uint32_t k = slotRules[j];
      const PatternRule& rule = patterns[k];
      if (!whole && (p < Frontier(before, rule.lag) || (!last && p >= Frontier(reach, rule.lag)))) continue;
      const std::size_t length = rule.pattern.size();
      if (length > 2 && (p + length > n || !Matches(w + p, rule.pattern, 2))) continue;
      if (p >= runEnd) settle();
      runEnd = std::max(runEnd, p + length);
      if (runCount == runRoom) {
        b.hits.resize(2 * runCount + 16);
        run = b.hits.data();
        runRoom = b.hits.size();
      }
      run[runCount++] = static_cast<std::uint64_t>(k) << 32 | found[i];
    }
  }
  settle();
}

// The word-start pass over the first bytes of the working line, once no pattern rule can
// change them any more.
void ApplyWordStarts(const LineEngine& e, const unsigned char* w, std::size_t n, std::int16_t* codes) {
  for (const WordStart& start : e.wordStarts) {
    if (n < start.pattern.size() || !Matches(w, start.pattern, 0)) continue;
    for (std::size_t j = 0; j < start.codes.size(); ++j) codes[j] = start.codes[j];
  }
}

// Sets up codes[0..count) from the bytes at w.
void CopyCodes(std::int16_t* __restrict to, const unsigned char* __restrict from, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
}

}  // namespace

void TransformLineInPlace(LineEngineHandle& handle, RandomSource& random, Bytes& line) {
  LineEngine& e = *handle.engine;
  if (e.plain) {
    line = TransformLine(line, e.rules, random);
    return;
  }
  const std::size_t n = line.size();
  if (n == 0) return;
  auto* w = reinterpret_cast<unsigned char*>(line.data());  // w[n] is the string's 0
  SweepBuffers& b = e.buffers;

  StateQueue& states = b.states;
  if (!e.statesValid || states.last != random.state) {
    states.Reset(random.state);
    e.statesValid = true;
  }
  const std::size_t lastLag = e.patterns.empty() ? 0 : e.patterns.back().lag;

  std::size_t codesBase = 0;  // position of codes[0]
  std::size_t codesEnd = 0;   // codes are set up for positions below this
  std::size_t drawn = 0;      // positions below this are drawn and assembled
  std::size_t out = 0;        // bytes of the result so far, at the front of the buffer
  bool wordStartsDone = e.wordStarts.empty();
  unsigned worst = 0;

  for (std::size_t reach = 0, before = 0; reach < n; before = reach) {
    reach = std::min(n, reach + e.block);
    const bool last = reach == n;

    // The window of codes: drop what is assembled, set up the positions a rule can reach.
    const std::size_t keep = codesEnd - drawn;
    if (codesBase != drawn && keep)
      std::memmove(b.codes.data(), b.codes.data() + (drawn - codesBase), keep * sizeof(std::int16_t));
    codesBase = drawn;
    const std::size_t codesTo = last ? n : std::min(n, reach + e.longestPattern);
    if (b.codes.size() < codesTo - codesBase + 8) b.codes.resize(codesTo - codesBase + 8);
    std::int16_t* codes = b.codes.data() - codesBase;  // codes[p] for position p
    CopyCodes(codes + codesEnd, w + codesEnd, codesTo - codesEnd);
    codesEnd = codesTo;

    if (!e.patterns.empty()) MatchStep(e, b, w, n, codes, before, reach, last);

    const std::size_t frontier = last ? n : Frontier(reach, lastLag);
    if (!wordStartsDone && (last || frontier >= e.wordStartLength)) {
      ApplyWordStarts(e, w, n, codes);
      wordStartsDone = true;
    }
    if (!wordStartsDone) continue;

    // Draw and assemble the positions no rule can change any more.
    if (frontier > drawn) {
      const std::size_t needed = frontier - drawn;
      const std::uint32_t* state = states.Need(needed);
      out += DrawAndAssemble(e, codes + drawn, needed, state, w + out, worst);
      states.Used(state);
      random.state = states.last;
      drawn = frontier;
    }
  }

  while (out > 0 && w[out - 1] == kBlank) --out;
  line.resize(out);
  if (worst > 255) RunError("Illegal function call");
}

// ---- Pieces of a line, for transforming many at once -------------------------------------

bool EnginePlain(const LineEngineHandle& handle) { return handle.engine->plain; }

SweepBuffersHandle MakeSweepBuffers() {
  SweepBuffersHandle handle;
  handle.buffers.reset(new SweepBuffers);
  handle.buffers->states.batch = 2048;  // a piece's draws are made in steps of 4096 at most
  return handle;
}

std::size_t NextPieceEnd(const LineEngineHandle& handle, const unsigned char* w, std::size_t n,
                         std::size_t from, std::size_t length) {
  const LineEngine& e = *handle.engine;
  // The first piece of a line holds every byte a word start looks at.
  std::size_t s = std::max(from + length, e.wordStartLength);
  const std::uint8_t* joins = e.joinsPair.data();
  for (; s < n; ++s) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint16_t pair;
    std::memcpy(&pair, w + s - 1, sizeof pair);
#else
    const unsigned pair = PairKey(w[s - 1], w[s]);
#endif
    if (!joins[pair]) return s;
  }
  return n;
}

std::size_t LastPieceEnd(const LineEngineHandle& handle, const unsigned char* w, std::size_t n, bool lineStart,
                         std::size_t from) {
  const LineEngine& e = *handle.engine;
  const std::size_t least = std::max<std::size_t>({lineStart ? e.wordStartLength : 0, from, 1});
  const std::uint8_t* joins = e.joinsPair.data();
  if (n < 2) return 0;
  for (std::size_t s = n - 1; s >= least && s > 0; --s)
    if (!joins[PairKey(w[s - 1], w[s])]) return s;
  return 0;
}

bool EngineMayStop(const LineEngineHandle& handle) {
  for (std::uint16_t byte : handle.engine->drawnByte)
    if (byte > 255) return true;
  return false;
}

std::size_t CodePiece(const LineEngineHandle& handle, SweepBuffersHandle& buffers, unsigned char* w,
                      std::size_t n, bool lineStart, std::size_t at) {
  const LineEngine& e = *handle.engine;
  SweepBuffers& b = *buffers.buffers;
  if (b.codes.size() < at + n + 8) b.codes.resize(std::max(at + n + 8, 2 * b.codes.size()));
  std::int16_t* codes = b.codes.data() + at;
  CopyCodes(codes, w, n);
  // In steps, as a line is swept, so that the candidates of a long piece take no more room.
  for (std::size_t reach = 0, before = 0; reach < n && !e.patterns.empty(); before = reach) {
    reach = std::min(n, reach + e.block);
    MatchStep(e, b, w, n, codes, before, reach, reach == n);
  }
  if (lineStart) ApplyWordStarts(e, w, n, codes);
  return CountDraws(e.drawOf.data(), codes, n);
}

void ReserveCodes(SweepBuffersHandle& buffers, std::size_t n) { buffers.buffers->codes.reserve(n + 8); }

void StartDraws(SweepBuffersHandle& buffers, std::uint32_t state) { buffers.buffers->states.Reset(state); }

std::size_t DrawPiece(const LineEngineHandle& handle, SweepBuffersHandle& buffers, std::size_t n,
                      std::size_t at, unsigned char* out, unsigned& worst) {
  const LineEngine& e = *handle.engine;
  SweepBuffers& b = *buffers.buffers;
  constexpr std::size_t kChunk = 4096;
  const std::int16_t* codes = b.codes.data() + at;
  std::size_t put = 0;
  for (std::size_t done = 0; done < n; done += kChunk) {
    const std::size_t count = std::min(kChunk, n - done);
    const std::uint32_t* state = b.states.Need(count);
    put += DrawAndAssemble(e, codes + done, count, state, out + put, worst);
    b.states.Used(state);
  }
  return put;
}
