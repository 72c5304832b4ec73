// The plan of the line loop for a shape: its stages, how many threads transform, and the
// sizes of its ring (slots, code buffers, the bytes of a chunk).
//
// The codes of a chunk take twice its bytes but are needed only from its coding to its
// drawing, so there are fewer code buffers than slots: the slots left over let the reading
// run ahead of a chunk that is slow to finish, and the writing behind it.
#pragma once
#include <cstddef>

#include "filter/shape.h"

// The stages every chunk goes through, in the ring's order.
enum Stage : std::size_t { kRead, kCode, kDraw, kWrite, kStages };
inline constexpr unsigned kWorkStages = 1u << kCode | 1u << kDraw;

struct ThreadPlan {
  std::size_t threads = 1;      // the threads that transform
  std::size_t workers = 0;      // how many of them run beside the calling thread
  bool ownCores = false;        // every thread has a core of its own
  std::size_t slots = 1;        // the ring's slots, one chunk each
  std::size_t codeBuffers = 1;  // buffers for the codes of the chunks being coded or drawn
  std::size_t chunkBytes = 0;   // the bytes read for a chunk
};

// The plan for `shape`. The usable cores are looked up once, where the shape leaves them
// open (the lookup reads the control group's files).
ThreadPlan PlanThreads(const FilterShape& shape);
