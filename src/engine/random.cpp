/*
 * Seeds a caller's generator state from a double, such as a clock time; each draw steps it once,
 * then scales by 2^24.
 */
#include <bit>
#include <cstdint>

#include "engine/engine.h"
#include "engine/lcg.h"

void SeedRandom(RandomSource& random, double seed) {
  const auto bits = std::bit_cast<std::uint64_t>(seed);
  const auto low = static_cast<std::uint32_t>((bits >> 32) & 0xFFFF);
  const auto high = static_cast<std::uint32_t>((bits >> 48) & 0xFFFF);
  // The old low byte survives, so the same seed can start a different sequence.
  random.state = ((low ^ high) << 8) | (random.state & 0xFF);
}

double SeedFromClock(int hours, int minutes, int seconds, int hundredths) {
  const double hundredthsOfDay = ((static_cast<double>(hours) * 60 + minutes) * 60 + seconds) * 100 + hundredths;
  const float seconds32 = static_cast<float>(hundredthsOfDay / 100);
  return static_cast<double>(seconds32);
}

float DrawRandom(RandomSource& random) {
  random.state = LcgStep(random.state);
  return static_cast<float>(random.state) / 16777216.0f;
}

int DrawIndex(RandomSource& random, int choiceCount) {
  random.state = LcgStep(random.state);
  // Widened because the product can pass 32 bits; state 0x800000 with 6 choices gives 3.
  return static_cast<int>((static_cast<std::int64_t>(random.state) * choiceCount) >> 24);
}
