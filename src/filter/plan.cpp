#include "filter/plan.h"

#include <algorithm>

#include "filter/threads.h"

namespace {

// More threads take more chunks in the ring: smaller ones, within the same memory.
constexpr std::size_t kMostThreads = 16;
// What the ring's chunks and the buffers for their codes take in all, about.
constexpr std::size_t kRingBytes = 7u << 20;
constexpr std::size_t kLeastChunk = 64u << 10;
constexpr std::size_t kMostChunk = 512u << 10;

// Slots for chunks, and buffers for the codes of chunks being coded or drawn, for the
// threads that transform.
std::size_t SlotsFor(std::size_t threads) { return threads == 1 ? 1 : 2 * threads + 2; }
std::size_t CodeBuffersFor(std::size_t threads) { return threads == 1 ? 1 : threads + 2; }

// The bytes of a chunk for `threads` that transform, unless the shape sets them.
std::size_t ChunkBytesFor(const FilterShape& shape, std::size_t threads) {
  if (shape.chunkBytes != 0) return shape.chunkBytes;
  // A slot holds a chunk's bytes and the margin its output may grow by (a byte a line: a
  // CR alone becomes CR LF), counted as an eighth more; a code buffer twice its bytes.
  const std::size_t eighths = 9 * SlotsFor(threads) + 16 * CodeBuffersFor(threads) + 8;
  return std::clamp(kRingBytes / eighths * 8, kLeastChunk, kMostChunk);
}

}  // namespace

ThreadPlan PlanThreads(const FilterShape& shape) {
  const std::size_t usable = shape.threads != 0 && shape.cores != 0 ? 0 : UsableCores();
  ThreadPlan plan;
  plan.threads = std::min(kMostThreads, shape.threads != 0 ? shape.threads : usable);
  const std::size_t cores = shape.cores != 0 ? shape.cores : usable;
  if (plan.threads > 1) plan.workers = plan.threads >= cores ? plan.threads - 1 : plan.threads;
  plan.ownCores = plan.threads > 1 && plan.threads <= cores;
  plan.slots = SlotsFor(plan.threads);
  plan.codeBuffers = CodeBuffersFor(plan.threads);
  plan.chunkBytes = ChunkBytesFor(shape, plan.threads);
  return plan;
}
