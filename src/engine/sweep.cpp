// The sweep: the ligatures and the preferences taken in one pass of blocks over a line.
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
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/prepared.h"

namespace {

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
inline void ApplyMatch(const PatternRule& rule, std::size_t p, std::int16_t* codes, unsigned char* w, bool hide) {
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

// Candidates: the start positions in [from, to) whose byte pair begins some pattern, put
// into b.found (counted from `from`) with their pair's slot in b.foundSlot; returns how many.
std::size_t FindCandidates(const LineEngine& e, SweepBuffers& b, const unsigned char* w, std::size_t n,
                           std::size_t from, std::size_t to) {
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
  return count;
}

}  // namespace

void MatchStep(const LineEngine& e, SweepBuffers& b, unsigned char* w, std::size_t n, std::int16_t* codes,
               std::size_t before, std::size_t reach, bool last) {
  const PatternRule* patterns = e.patterns.data();
  const std::size_t from = Frontier(before, e.patterns.back().lag);
  const std::size_t to = last ? n : Frontier(reach, e.patterns.front().lag);
  const std::size_t count = FindCandidates(e, b, w, n, from, to);
  const std::uint32_t* found = b.found.data();
  const std::uint16_t* foundSlot = b.foundSlot.data();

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

void ApplyWordStarts(const LineEngine& e, const unsigned char* w, std::size_t n, std::int16_t* codes) {
  for (const WordStart& start : e.wordStarts) {
    if (n < start.pattern.size() || !Matches(w, start.pattern, 0)) continue;
    for (std::size_t j = 0; j < start.codes.size(); ++j) codes[j] = start.codes[j];
  }
}

void CopyCodes(std::int16_t* __restrict to, const unsigned char* __restrict from, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
}
