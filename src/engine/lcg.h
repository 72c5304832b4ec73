// The 24-bit linear congruential step of the random source, and its jumps ahead.
#pragma once
#include <cstdint>

inline constexpr std::uint32_t kLcgMultiplier = 16598013;  // fd43fd
inline constexpr std::uint32_t kLcgIncrement = 12820163;   // c39ec3
inline constexpr std::uint32_t kLcgMask = (1u << 24) - 1;

// One step: (a*x + c) mod 2^24. Unsigned 32-bit wrap keeps the low 24 bits exact.
constexpr std::uint32_t LcgStep(std::uint32_t x) { return (kLcgMultiplier * x + kLcgIncrement) & kLcgMask; }

// The step taken k times at once: x -> (multiplier*x + increment) mod 2^24.
struct LcgJump {
  std::uint32_t multiplier = 1;
  std::uint32_t increment = 0;
};

constexpr LcgJump LcgJumpOf(unsigned steps) {
  LcgJump jump;
  for (unsigned i = 0; i < steps; ++i) {
    jump.multiplier = (kLcgMultiplier * jump.multiplier) & kLcgMask;
    jump.increment = (kLcgMultiplier * jump.increment + kLcgIncrement) & kLcgMask;
  }
  return jump;
}

constexpr std::uint32_t LcgApply(const LcgJump& jump, std::uint32_t x) {
  return (jump.multiplier * x + jump.increment) & kLcgMask;
}

// The state after `steps` steps from x, in at most 24 jumps (the period is 2^24).
constexpr std::uint32_t LcgAdvance(std::uint32_t x, unsigned long long steps) {
  LcgJump power = LcgJumpOf(1);
  for (steps &= kLcgMask; steps != 0; steps >>= 1) {
    if (steps & 1) x = LcgApply(power, x);
    power = {(power.multiplier * power.multiplier) & kLcgMask,
             (power.multiplier * power.increment + power.increment) & kLcgMask};
  }
  return x;
}
