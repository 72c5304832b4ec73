// The random states of the draws, and drawing and assembling the codes of a line.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/prepared.h"

// With 8 lanes a multiplication where the machine has AVX2.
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

std::size_t CountDraws(const std::uint32_t* __restrict drawOf, const std::int16_t* __restrict codes, std::size_t n) {
  std::size_t draws = 0;
  for (std::size_t i = 0; i < n; ++i) draws += (drawOf[static_cast<std::uint16_t>(codes[i])] >> 4) & 1;
  return draws;
}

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
