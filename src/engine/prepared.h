// The prepared engine and the working buffers of a sweep, as the engine's sources see
// them. Nothing outside src/engine includes this header.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "engine/engine.h"
#include "engine/lcg.h"
#include "rules/rules.h"

inline constexpr std::size_t kBlock = 16 * 1024;  // positions swept per step
inline constexpr std::size_t kLanes = 32;         // random states made side by side
inline constexpr std::size_t kStateBatch = 16 * 1024;
inline constexpr int kRowWidth = 12;              // slots of one equivalence row (11 used)
inline constexpr LcgJump kLaneJump = LcgJumpOf(kLanes);

// A ligature or a preference as the sweep takes it.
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

inline unsigned PairKey(unsigned first, unsigned second) { return first | second << 8; }

// The start positions below which rule `lag` has looked once the sweep reached `reach`.
inline std::size_t Frontier(std::size_t reach, std::size_t lag) { return reach > lag ? reach - lag : 0; }

// ---- The sweep (sweep.cpp) ----------------------------------------------------------------

// One step of the sweep: every possible match whose start the rules handle between the
// sweep having reached `before` and having reached `reach` (`last`: the line's end) is
// taken, its codes written to codes[p] for position p.
void MatchStep(const LineEngine& e, SweepBuffers& b, unsigned char* w, std::size_t n, std::int16_t* codes,
               std::size_t before, std::size_t reach, bool last);

// The word-start pass over the first bytes of the working line, once no pattern rule can
// change them any more.
void ApplyWordStarts(const LineEngine& e, const unsigned char* w, std::size_t n, std::int16_t* codes);

// Sets up codes[0..count) from the bytes at w.
void CopyCodes(std::int16_t* __restrict to, const unsigned char* __restrict from, std::size_t count);

// ---- The draws (draws.cpp, draws_x86.cpp) -------------------------------------------------

// Fills s[0..count) with the states that follow `last`, one step apart.
void FillStates(std::uint32_t last, std::uint32_t* s, std::size_t count);

// How many of the n codes take a draw.
std::size_t CountDraws(const std::uint32_t* __restrict drawOf, const std::int16_t* __restrict codes, std::size_t n);

// Draws for and assembles `count` codes: each code with a rule takes the next state, and
// each nonzero code puts the byte of its absolute value at out. Returns the bytes put;
// `worst` collects the bytes (256 and up when a code is no byte).
std::size_t DrawAndAssemble(const LineEngine& e, const std::int16_t* __restrict codes, std::size_t count,
                            const std::uint32_t* __restrict& state, unsigned char* __restrict out,
                            unsigned& worst);

// Removes the bytes 0 from the count bytes at p; returns how many stay.
std::size_t DropZeros(const LineEngine& e, unsigned char* p, std::size_t count);

#if defined(__x86_64__)
// DropZeros with SSSE3, for machines that have it.
std::size_t DropZerosShuffled(const std::uint64_t* keepShuffle, unsigned char* p, std::size_t count);
#endif
