// The prepared engine and the working buffers of one thread, as the engine's sources see
// them: the sweep, the region passes and the draws. Nothing outside src/engine includes
// this header.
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
inline constexpr int kRowWidth = 12;  // slots of one equivalence row (11 used)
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
  std::vector<std::uint8_t> ids;    // the same codes as ids of the region passes
  // A pattern of at most 8 bytes as read in one load: x & mask == head where it matches.
  std::uint64_t head = 0, mask = 0;
};

// ---- The region passes ---------------------------------------------------------------------
//
// A region holds whole lines, or pieces of lines cut where no match can span the cut, each
// followed by a byte 0, with bytes 0 before and after them all: no pattern holds a 0, so
// no match runs from one into the next, and the rules can run over the whole region at
// once, one after another as the plain passes do. Every code a rule writes has an id
// (1 to 255); beside the working bytes the region holds the id of the code each position
// got, 0 where none did. A position's token is then its byte (below 256) or 256 + the id.

inline constexpr std::size_t kRegionLength =
    4 * 1024;  // bytes of lines coded together (their buffers stay in the first-level cache)

// The widest vector the kernels use, and a byte repeated across one.
inline constexpr std::size_t kLaneBytes = 32;
struct alignas(kLaneBytes) Lane {
  unsigned char bytes[kLaneBytes];
};

// A ligature of the region passes. The matches of one of at most kCoverLength bytes are
// hidden by a cover of the marks shifted by 0 to length - 1 positions; a longer one's match
// by match, which costs what the bytes of its matches do, whatever its length.
inline constexpr std::size_t kCoverLength = 16;
struct RegionLigature {
  std::uint32_t first = 0;  // its pattern: regionBytes[first .. first + length)
  std::uint32_t length = 0;
  std::uint8_t id = 0;    // the id of its code, written at its first byte
  bool overlaps = false;  // two of its matches can share bytes (the pattern has a border)
};

// One code a preference writes, at byte `offset` of each match. The writes are listed in
// the order the plain passes do them: rule after rule, and within a rule from its last
// byte to its first, so that of two matches of a rule that share a position the later
// one writes last. Their ids (slots) rise in that order, so the id a position keeps is
// the largest one written there, whatever order the writes are done in.
struct RegionWrite {
  std::uint32_t first = 0;  // the preference's pattern: regionBytes[first .. first + length)
  std::uint32_t length = 0;
  std::uint32_t offset = 0;
  std::uint8_t id = 0;
};

// Up to 8 rules whose patterns are at most kGroupLength bytes, matched at once 32
// positions at a time (rule b of the group is bit b). For byte t of the patterns,
// low[t] and high[t] give for each nibble value the rules whose byte t has that low (high)
// nibble (a rule shorter than t + 1 has its bit everywhere), so the rules that stand at a
// position are the AND over t of both lookups of the bytes there. For a group of
// preferences, topLow[j] and topHigh[j] give for the rules of bits 0-3 (4-7) that stand
// at a position the largest id they write at offset j from it.
inline constexpr std::size_t kGroupLength = 4;
struct RuleGroup {
  std::uint32_t length = 0;  // the longest pattern of the group
  Lane low[kGroupLength]{}, high[kGroupLength]{};
  Lane topLow[kGroupLength]{}, topHigh[kGroupLength]{};
  // For a group of ligatures: the rules whose patterns are longer than j, and for each
  // bit the ligature's place in the table.
  Lane longer[kGroupLength]{};
  std::uint32_t rule[8]{};
};

// Where the line or piece at `start` in the region puts its tokens.
struct RegionSegment {
  std::size_t start = 0;  // in the region's buffers
  std::size_t length = 0;
  bool lineStart = false;  // it begins its line: the word starts apply
};

// Random states made ahead: states[next] is the next draw's state, `last` the one before
// it, from which they are made on when none is held.
struct StateQueue {
  std::vector<std::uint32_t> states;
  std::size_t next = 0;
  std::uint32_t last = 0;
  std::size_t batch = kStateBatch;  // states made at a time, at least
  bool avx2 = false;                // made with AVX2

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
  std::vector<std::uint64_t> hits =
      std::vector<std::uint64_t>(64);  // a run of possible matches: rule << 32 | relative position
  StateQueue states;                   // the random states of the draws

  // The region passes: the working bytes, the ids of the codes written, the matches of a
  // ligature, all indexed alike; the segments of the region; and the tokens of the pieces
  // coded (CodePiece), or of a line.
  std::vector<unsigned char> work, ids, marks;
  std::size_t clearedPad = 0;             // work and marks hold 0 below this (the pad of the region last filled)
  bool planesCleared = false;             // the candidates' planes hold 0 below the pad too
  std::vector<unsigned char> candidates;  // for each group a plane: the ligatures standing at each position, as bits
  std::vector<std::uint64_t> run;         // the candidates of a run that share bytes: rule << 32 | position
  std::vector<RegionSegment> segments;
  std::vector<const unsigned char*> segmentFrom;  // where the segments' bytes come from
  std::vector<std::uint16_t*> segmentTo;          // where their tokens go
  std::vector<unsigned char> segmentBytes;        // a line's bytes, for the sweep to work on
  std::vector<std::uint16_t> tokens;
};

struct LineEngine {
  RuleSet rules;       // kept for the plain passes
  bool plain = false;  // some pattern holds a byte 0: run the plain passes instead

  std::vector<PatternRule> patterns;  // ligatures, then preferences
  std::size_t ligatureCount = 0;
  std::vector<WordStart> wordStarts;
  std::size_t wordStartLength = 0;  // longest word-start pattern
  // The word starts that may match a line that begins with byte b, in the order they
  // apply (those whose pattern begins with b, and those with an empty pattern):
  // wordStartOrder[wordStartsFrom[b] .. wordStartsFrom[b + 1]).
  std::array<std::uint32_t, 257> wordStartsFrom{};
  std::vector<std::uint32_t> wordStartOrder;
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
  // The x86 kernels that run (none when the portable ones are asked for).
  bool ssse3 = false;
  bool avx2 = false;

  // The region passes, where the rules allow them (`region`): at most 255 ids.
  bool region = false;
  std::size_t regionLength = kRegionLength;
  std::size_t regionPad = 0;   // zero bytes before and after a region's lines
  std::size_t regionMost = 0;  // a piece that cannot be cut this short is swept
  std::vector<RegionLigature> regionLigatures;
  std::vector<RegionWrite> regionWrites;
  std::vector<unsigned char> regionBytes;   // the patterns of the rules
  std::vector<Lane> lanes;                  // the same bytes, each repeated across a lane
  std::vector<RuleGroup> preferenceGroups;  // the preferences of at most kGroupLength bytes
  std::uint32_t groupLength = 0;            // their longest pattern
  std::vector<RegionWrite> longWrites;      // the writes of longer preferences
  std::vector<Lane> longWriteIds;           // their ids, repeated
  // The ligatures in groups, when none is longer than kGroupLength bytes (else empty).
  std::vector<RuleGroup> ligatureGroups;
  std::uint32_t ligatureGroupLength = 0;
  std::vector<std::uint8_t> ligatureBit;  // for each ligature: its group << 3 | its bit
  std::vector<std::int16_t> codeOfId = std::vector<std::int16_t>(256, 0);
  // The token of each code a rule writes (its byte when it is one, else 256 + an id of it).
  std::vector<std::uint16_t> tokenOfCode;
  // drawOfToken[token] = row << 16 | choice count << 8 | step for the token's code, where
  // row is its row in drawnByte and step 4 when it takes a draw (the bytes of a state), 0
  // when it does not.
  std::vector<std::uint32_t> drawOfToken = std::vector<std::uint32_t>(512, 0);
  bool mayStop = false;                  // some row holds a code that is no byte
  std::vector<std::uint8_t> drawnByte8;  // drawnByte as bytes, when none is above 255
  // The tokens that take a draw, as bits: those of bytes (0..255) and those of ids.
  std::array<std::uint8_t, 32> byteDraws{}, idDraws{};
  // The same sets for lookups of 32 bytes at once: for the bytes, then for the ids, the
  // set's rows by low nibble (high nibble 0..7, 8..15) and the bit of each high nibble.
  Lane drawLookup[6]{};

  SweepBuffers buffers;  // working buffers of the line-by-line path, reused from line to line

  // The states made ahead in `buffers` are those after the source's state when their
  // `last` equals it (and they were made at all).
  bool statesValid = false;
};

// Whether a token with this entry of drawOfToken takes a draw.
inline unsigned TokenDraws(std::uint32_t entry) { return (entry >> 2) & 1; }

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
                            const std::uint32_t* __restrict& state, unsigned char* __restrict out, unsigned& worst);

// Ends a result line that starts at `line` and has its bytes up to `end`: its trailing
// blanks go and CR LF follows (an LF alone with `lineFeeds`, the second byte then written
// over by what follows); returns the new end.
inline unsigned char* EndResultLine(unsigned char* line, unsigned char* end, bool lineFeeds = false) {
  while (end > line && end[-1] == kBlank) --end;
  end[0] = lineFeeds ? kLineFeed : kReturn;
  end[1] = kLineFeed;
  return end + (lineFeeds ? 1 : 2);
}

// Removes the bytes 0 from the count bytes at p; returns how many stay.
std::size_t DropZeros(const LineEngine& e, unsigned char* p, std::size_t count);

// Draws for and assembles `count` tokens, as DrawAndAssemble does codes.
std::size_t DrawTokens(const LineEngine& e, const std::uint16_t* __restrict tokens, std::size_t count,
                       const std::uint32_t* __restrict& state, unsigned char* __restrict out, unsigned& worst);

// Draws for and assembles `count` tokens with the states of `states`, as many at a time as
// the queue holds; returns the bytes put at out.
std::size_t DrawTokensFrom(const LineEngine& e, StateQueue& states, const std::uint16_t* tokens, std::size_t count,
                           unsigned char* out, unsigned& worst);

// Draws the tokens of `count` whole lines, one after another from `tokens` on, with the
// states of `states`, as DrawLines does: each line's result without its trailing blanks,
// then CR LF (LF with `lineFeeds`), up to the first line that holds a code that is no
// byte (`failed`).
std::size_t DrawTokenLines(const LineEngine& e, StateQueue& states, const std::uint16_t* tokens,
                           const std::uint32_t* lengths, std::size_t count, unsigned char* out, std::size_t& failed,
                           bool lineFeeds);

// ---- The region passes (region.cpp, region_x86.cpp) --------------------------------------

// Puts the segments listed in b.segments (their bytes given at `from[k]`) into the region
// buffers, one after another with a byte 0 after each; their starts are set.
void FillRegion(const LineEngine& e, SweepBuffers& b, const unsigned char* const* from);

// Runs the ligatures, the preferences and the word starts over the region.
void CodeRegion(const LineEngine& e, SweepBuffers& b);

// Turns the positions of segment k into tokens at `to`; returns how many draws they take.
std::size_t RegionTokens(const LineEngine& e, const SweepBuffers& b, const RegionSegment& segment, std::uint16_t* to);

// The passes over [begin, end) of the region, in their portable form: one ligature, all
// preferences, and the tokens of `count` positions (returning the draws they take).
void LigaturePass(const LineEngine& e, const RegionLigature& rule, unsigned char* work, unsigned char* ids,
                  unsigned char* marks, std::size_t begin, std::size_t end);
void PreferencePass(const LineEngine& e, const unsigned char* work, unsigned char* ids, unsigned char* marks,
                    std::size_t begin, std::size_t end);
std::size_t MakeTokens(const LineEngine& e, const unsigned char* work, const unsigned char* ids, std::size_t count,
                       std::uint16_t* to);
// Of the ligature's matches marked in [begin, end), keeps those the search from the left
// takes: a match that shares bytes with one taken before it is dropped.
void KeepFirstMatches(unsigned char* marks, std::size_t begin, std::size_t end, std::size_t length);

// Of the ligature candidates in `candidates` (one plane of `stride` bytes per group),
// keeps those the plain passes take in the run of positions covered by candidates that
// holds position q, and drops the others; returns the end of that run.
std::size_t SettleRun(const LineEngine& e, SweepBuffers& b, std::size_t stride, std::size_t begin, std::size_t q);

#if defined(__x86_64__)
// The x86 twins of the passes. All ligatures at once, when they are in groups; else one
// after another.
void LigatureGroupsAvx2(const LineEngine& e, SweepBuffers& b, std::size_t begin, std::size_t end);
void LigaturePassAvx2(const LineEngine& e, const RegionLigature& rule, unsigned char* work, unsigned char* ids,
                      unsigned char* marks, std::size_t begin, std::size_t end);
void PreferencePassAvx2(const LineEngine& e, const unsigned char* work, unsigned char* ids, std::size_t begin,
                        std::size_t end);
std::size_t MakeTokensAvx2(const LineEngine& e, const unsigned char* work, const unsigned char* ids, std::size_t count,
                           std::uint16_t* to);
void FillStatesAvx2(std::uint32_t last, std::uint32_t* s, std::size_t count);
#endif

#if defined(__x86_64__)
// DropZeros with SSSE3, for machines that have it.
std::size_t DropZerosShuffled(const std::uint64_t* keepShuffle, unsigned char* p, std::size_t count);
#endif
