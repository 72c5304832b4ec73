// The per-line transformation and its random source.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/bytes.h"
#include "rules/rules.h"

// The one 24-bit pseudo-random state of the run.
struct RandomSource {
  std::uint32_t state = 327680;  // 50000h at program start
};

// Replaces bits 8..23 of the state from the two top 16-bit words of the double's bits.
void SeedRandom(RandomSource& random, double seed);

// The seed from the time of day: (((h*60+m)*60+s)*100+c)/100 computed in double, rounded
// to the nearest float and widened back to double (10:00:00.50 gives 36000.5).
double SeedFromClock(int hours, int minutes, int seconds, int hundredths);

// Advances the state and returns it as state / 2^24.
float DrawRandom(RandomSource& random);

// The index of a draw among n choices: (state * n) >> 24 after advancing, in exact
// integer arithmetic.
int DrawIndex(RandomSource& random, int choiceCount);

// Turns one input line into its output line, advancing the random source by one draw for
// each position that has an equivalence rule. "Illegal function call" (after all draws of
// the line) for a code whose absolute value is above 255, -32768 included. Ligatures with
// empty text are no rules; counts and codes beyond what a rule holds are not used.
Bytes TransformLine(const Bytes& line, const RuleSet& rules, RandomSource& random);

// The rule set prepared for fast transformation, with working buffers reused from line to
// line. Built once per run.
struct LineEngine;
// The working buffers of one thread that codes and draws pieces of lines (parallel.h).
struct SweepBuffers;

// Ends the objects above, whose definitions only the engine's sources see.
struct EngineDelete {
  void operator()(LineEngine* engine) const;
  void operator()(SweepBuffers* buffers) const;
};

// Heap-owned prepared engine.
struct LineEngineHandle {
  std::unique_ptr<LineEngine, EngineDelete> engine;
};

LineEngineHandle PrepareEngine(const RuleSet& rules);

// Which of the engine's ways of working a prepared engine takes. Every variant gives the
// same bytes and draws; the default is the fastest, the others let tests reach every path.
// By default the rules are run over regions of many lines at once with vector kernels
// where the machine has AVX2, and swept line by line elsewhere. How the work is shared
// among threads is no part of it.
struct EngineVariant {
  // Positions swept per step (0: the engine's own choice, which suits every line; small
  // steps let tests cross many step boundaries); also the bytes of lines coded together
  // by the region passes.
  std::size_t stepLength = 0;
  // The portable kernels, also on a machine that has faster ones of its own; the region
  // passes then run in their portable form.
  bool portable = false;
  // The sweep for every line, never the region passes.
  bool sweepOnly = false;
};
LineEngineHandle PrepareEngine(const RuleSet& rules, const EngineVariant& variant);

// TransformLine with the prepared engine: the result replaces `line`. Gives the same bytes
// and the same draws as TransformLine, and stops the same way (the line's bytes are then
// left undefined). Memory beyond the line stays a few blocks, whatever its length.
void TransformLineInPlace(LineEngineHandle& engine, RandomSource& random, Bytes& line);
