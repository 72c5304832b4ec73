// One line transformed with the prepared engine, in the line's own buffer.
//
// Codes are kept only for a window from the next position to assemble to a little past
// the sweep, so memory stays at the line plus a few blocks whatever the line's length.
// The random states are made ahead in lanes that jump 32 steps at once, which breaks the
// chain of dependent multiplications; the draw loop only takes the next state.
#include <algorithm>
#include <cstring>

#include "common/runstop.h"
#include "engine/engine.h"
#include "engine/prepared.h"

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
