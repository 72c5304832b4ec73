// The line loop's pipeline: the ring of chunks, what its hooks keep as chunks are taken
// and handed on (the code buffers, the random chain, the placement of the output), and
// the threads beside the calling one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "filter/chunk.h"
#include "filter/placement.h"
#include "filter/plan.h"
#include "filter/ring.h"
#include "filter/schedule.h"
#include "io/streams.h"

// Fixed once made and read by every thread: the engine (only read), the plan, the
// schedule. The rest says what guards it.
struct Pipeline {
  const LineEngineHandle& engine;
  const ThreadPlan plan;
  PlacedOutput placed;  // begun here, ended by Finish once the threads have ended
  const LoopSchedule schedule;
  LoopTimes times;  // atomics, but for the calling thread's own reads
  SlotRing ring;

  // Per slot, and each owned by the thread that holds a task for the slot: its chunk, and
  // where its output goes (set as the chunk is taken for writing).
  std::vector<Chunk> chunks;
  std::vector<Placement> placements;
  // Each owned by the slot whose chunk it holds, from the chunk's coding to its drawing.
  std::vector<SweepBuffersHandle> codeBuffers;
  std::vector<std::size_t> freeBuffers GUARDED_BY(ring.Guard());
  std::vector<std::size_t> bufferOf GUARDED_BY(ring.Guard());  // the code buffer of each slot's chunk
  // The random chain: the state before the next chunk's first draw, and the state before
  // a line drawn twice.
  std::uint32_t state GUARDED_BY(ring.Guard());
  std::uint32_t lineState GUARDED_BY(ring.Guard()) = 0;
  // What the output holds, the chunks placed in order as they are taken for writing.
  Written written GUARDED_BY(ring.Guard());

  std::vector<std::thread> workers;  // the calling thread's

  // A pipeline for `plan`, its random chain starting from `first`; the output is written at
  // places where it can be and workers are planned.
  Pipeline(const LineEngineHandle& e, const ThreadPlan& plan, std::uint32_t first, LineWriter& output);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() { Finish(); }

  // Ends the threads, each once the task in its hand is finished, then the output written
  // at places. Once only: after that it does nothing.
  void Finish();

  // What the output holds now, and the random state after the chunks taken for drawing.
  Written WrittenNow();
  std::uint32_t StateNow();
};

// Run by the ring for every task taken and handed on.
void OnTake(Pipeline& p, const RingTask& task) REQUIRES(p.ring.Guard());
void OnHand(Pipeline& p, const RingTask& task) REQUIRES(p.ring.Guard());
