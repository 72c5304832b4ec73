// One line transformed with the prepared engine, in the line's own buffer.
//
// A line is coded by the region passes in parts of about a region's length, cut where no
// match can span the cut; each part is drawn and assembled into the front of the line's
// buffer before the next is coded. A stretch that cannot be cut short enough is swept
// instead, and so is every line when the rules allow no region passes: the sweep keeps
// codes only for a window from the next position to assemble to a little past the sweep,
// so memory stays at the line plus a few blocks whatever the line's length.
// The random states are made ahead in lanes that jump 32 steps at once, which breaks the
// chain of dependent multiplications; the draw loop only takes the next state.
#include <algorithm>
#include <cstring>

#include "common/runstop.h"
#include "engine/engine.h"
#include "engine/parallel.h"
#include "engine/prepared.h"

namespace {

// Sweeps w[0..n), a line or the rest of one from a place where it may be cut (then
// `lineStart` is false and no word start applies), and puts the result at the front of
// w; returns its length.
std::size_t SweepLine(LineEngine& e, SweepBuffers& b, unsigned char* w, std::size_t n, bool lineStart,
                      unsigned& worst) {
  StateQueue& states = b.states;
  const std::size_t lastLag = e.patterns.empty() ? 0 : e.patterns.back().lag;

  std::size_t codesBase = 0;  // position of codes[0]
  std::size_t codesEnd = 0;   // codes are set up for positions below this
  std::size_t drawn = 0;      // positions below this are drawn and assembled
  std::size_t out = 0;        // bytes of the result so far, at the front of the buffer
  bool wordStartsDone = !lineStart || e.wordStarts.empty();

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
      drawn = frontier;
    }
  }
  return out;
}

// Codes the part w[from .. from + length) of a line with the region passes, then draws it
// and puts its bytes at w + out (out <= from); returns how many.
std::size_t RegionPart(LineEngine& e, SweepBuffers& b, unsigned char* w, std::size_t from, std::size_t length,
                       std::size_t out, unsigned& worst) {
  b.segments.assign(1, RegionSegment{0, length, from == 0});
  const unsigned char* bytes = w + from;
  FillRegion(e, b, &bytes);
  CodeRegion(e, b);
  if (b.tokens.size() < length + kLaneBytes) b.tokens.resize(length + kLaneBytes);
  RegionTokens(e, b, b.segments[0], b.tokens.data());
  return DrawTokensFrom(e, b.states, b.tokens.data(), length, w + out, worst);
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
  auto* w = reinterpret_cast<unsigned char*>(line.data());
  SweepBuffers& b = e.buffers;
  StateQueue& states = b.states;
  if (!e.statesValid || states.last != random.state) {
    states.Reset(random.state);
    e.statesValid = true;
  }

  unsigned worst = 0;
  std::size_t out = 0;  // bytes of the result so far, at the front of the buffer
  if (!e.region) {
    out = SweepLine(e, b, w, n, true, worst);
  } else {
    for (std::size_t from = 0; from < n;) {
      const std::size_t end = n - from <= e.regionLength ? n : NextPieceEnd(handle, w, n, from, e.regionLength);
      if (end - from > e.regionMost) {
        // No place to cut for long: the rest is swept, and its result moved behind the result so far.
        const std::size_t put = SweepLine(e, b, w + from, n - from, from == 0, worst);
        std::memmove(w + out, w + from, put);
        out += put;
        break;
      }
      out += RegionPart(e, b, w, from, end - from, out, worst);
      from = end;
    }
  }
  random.state = states.last;
  while (out > 0 && w[out - 1] == kBlank) --out;
  line.resize(out);
  if (worst > 255) RunError("Illegal function call");
}
