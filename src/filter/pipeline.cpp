#include "filter/pipeline.h"

#include "engine/lcg.h"

namespace {

// The code buffers limit the chunks between coding and drawing; an output written at
// places takes one write at a time (writes to one file wait for each other in the
// system, and a thread that would wait there codes or draws instead).
std::vector<RingSemaphore> SemaphoresFor(std::size_t codeBuffers, bool writesAtPlaces) {
  std::vector<RingSemaphore> semaphores = {{kCode, kDraw, codeBuffers}};
  if (writesAtPlaces) semaphores.push_back({kWrite, kWrite, 1});
  return semaphores;
}

}  // namespace

Pipeline::Pipeline(const LineEngineHandle& e, const ThreadPlan& threads, std::uint32_t first, LineWriter& output)
    : engine(e),
      plan(threads),
      placed(output, plan.workers > 0),
      schedule(ScheduleFor(plan, placed.active)),
      ring(plan.slots, kStages, plan.workers + 1, schedule.ring, SemaphoresFor(plan.codeBuffers, placed.active)),
      chunks(plan.slots),
      placements(plan.slots),
      codeBuffers(plan.codeBuffers),
      bufferOf(plan.slots),
      state(first) {
  for (std::size_t buffer = plan.codeBuffers; buffer-- > 0;) freeBuffers.push_back(buffer);
  // Otherwise the chunks are placed one after another from the output's end.
  if (!placed.active) written.length = output.length;
  ring.SetHooks([this](const RingTask& task) REQUIRES(ring.Guard()) { OnTake(*this, task); },
                [this](const RingTask& task) REQUIRES(ring.Guard()) { OnHand(*this, task); });
}

void Pipeline::Finish() {
  ring.Close();
  for (std::thread& worker : workers) worker.join();
  workers.clear();
  placed.End(ring.Locked([this]() REQUIRES(ring.Guard()) { return written.length; }));
}

Written Pipeline::WrittenNow() {
  return ring.Locked([this]() REQUIRES(ring.Guard()) { return written; });
}

std::uint32_t Pipeline::StateNow() {
  return ring.Locked([this]() REQUIRES(ring.Guard()) { return state; });
}

// A chunk taken for coding gets a code buffer; one taken for drawing its first state,
// from the chunk before (in order: the ring takes the slots of a stage in order); those
// taken for writing their places, in order too.
void OnTake(Pipeline& p, const RingTask& task) {
  Chunk& chunk = p.chunks[task.slot];
  if (task.stage == kCode) {
    p.bufferOf[task.slot] = p.freeBuffers.back();
    p.freeBuffers.pop_back();
    chunk.sweep = &p.codeBuffers[p.bufferOf[task.slot]];
  } else if (task.stage == kDraw) {
    if (chunk.again) p.state = p.lineState;
    if (chunk.checkStart) p.lineState = p.state;
    chunk.firstState = p.state;
    p.state = LcgAdvance(p.state, chunk.draws);
  } else if (task.stage == kWrite) {
    for (std::size_t k = 0; k < task.count; ++k) {
      const std::size_t slot = p.ring.SlotOf(task, k);
      p.placements[slot] = PlaceChunk(p.chunks[slot], p.written);
    }
  }
}

// A chunk drawn gives its code buffer back.
void OnHand(Pipeline& p, const RingTask& task) {
  if (task.stage == kDraw) p.freeBuffers.push_back(p.bufferOf[task.slot]);
}
