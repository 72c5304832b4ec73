#include "filter/tasks.h"

#include <chrono>
#include <exception>
#include <functional>
#include <system_error>

#include "filter/threads.h"
#include "filter/writes.h"

namespace {

// The input bytes of the chunks a task holds.
std::uint64_t InputBytes(const Pipeline& p, const RingTask& task) {
  std::uint64_t bytes = 0;
  for (std::size_t k = 0; k < task.count; ++k) bytes += p.chunks[p.ring.SlotOf(task, k)].length;
  return bytes;
}

// Does the tasks the schedule gives a worker until the ring is closed; a task that fails
// closes it with its failure.
void WorkerLoop(Pipeline& p, std::size_t seat) {
  RingTask task, done;
  const RingTask* handed = nullptr;
  for (;;) {
    const SeatAsk ask = WorkerAsk(p.schedule, p.times);
    if (p.ring.SwapTask(seat, ask.stages, handed, task, std::chrono::milliseconds::max(), ask.first, ask.waited) !=
        RingWait::kTask) {
      break;
    }
    try {
      DoTask(p, task);
    } catch (...) {
      p.ring.Close(std::current_exception());
      return;
    }
    done = task;
    handed = &done;
  }
}

}  // namespace

std::uint64_t DoTask(Pipeline& p, const RingTask& task) {
  // Timed only where the workers may come to write first.
  const bool timed = p.schedule.writesLast;
  const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  Chunk& chunk = p.chunks[task.slot];
  if (task.stage == kWrite) {
    WriteChunks(p, task);
    if (!timed) return 0;
    const std::uint64_t took = NanosecondsSince(start);
    p.times.writes.Add(took, InputBytes(p, task));
    return took;
  }
  if (task.stage == kCode) {
    CodeChunk(p.engine, chunk);
  } else {
    DrawChunk(p.engine, chunk);
  }
  if (timed) p.times.transforms.Add(NanosecondsSince(start), task.stage == kCode ? chunk.length : 0);
  return 0;
}

void StartWorkers(Pipeline& p, std::size_t count) {
  for (std::size_t seat = 1; seat <= count; ++seat) {
    try {
      p.workers.push_back(StartThread(WorkerLoop, std::ref(p), seat));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: work with those there are
    }
  }
}
