#include "filter/schedule.h"

#include <algorithm>

namespace {

// The most bytes of chunks written in one write, about, where the output is written at
// places: a write of many chunks that follow one another costs less than one for each.
constexpr std::size_t kWriteBytes = 1u << 20;
// How long a worker looks for a task before it sleeps, and how many times a thread tries
// for the ring's lock before it sleeps for it, where every thread has a core of its own:
// the next chunk mostly comes within that time, and waking a thread can take longer than
// the wait itself (tens of microseconds on a virtual machine).
constexpr std::chrono::microseconds kWorkerLook(200);
constexpr unsigned kLockTries = 1000;
// How busy the calling thread may be, reading and writing for the workers, before they
// write first: the share of its time that the tasks' times give for it. Measured: with the
// workers writing first, 100 MB of prose or generated text take 4-6 % less time at a load
// of 1.4 (8 threads on 15 cores), 15-19 % less at 2 (12 threads), but 10 % more at 0.9-1.0
// (5-6 threads), and a word a line, at 0.6 with 8 threads, 4 % more.
constexpr double kMostCallerLoad = 1.25;

// The share of its time the calling thread would take to read and write the input for all
// the workers, as far as the tasks so far tell: one worker's part of the input, coded and
// drawn, against the reading and writing of all of it.
double CallerLoad(const LoopTimes& times, std::size_t workers) {
  const double transform = times.transforms.PerByte();
  if (transform == 0.0 || times.readBytes == 0) return 0.0;
  const double readAndWrite =
      static_cast<double>(times.readNanoseconds) / static_cast<double>(times.readBytes) + times.writes.PerByte();
  return static_cast<double>(workers) * readAndWrite / transform;
}

}  // namespace

LoopSchedule ScheduleFor(const ThreadPlan& plan, bool writesAtPlaces) {
  LoopSchedule schedule;
  schedule.writesAtPlaces = writesAtPlaces;
  schedule.writesLast = plan.workers == plan.threads;  // the calling thread has a core of its own
  RingPolicy& ring = schedule.ring;
  ring.batch.assign(kStages, 1);
  if (writesAtPlaces) ring.batch[kWrite] = std::max<std::size_t>(1, kWriteBytes / plan.chunkBytes);
  // When the workers are what the run waits for, the calling thread, asleep with every slot
  // full, is woken to read once a third of them are free, and to write once a batch (at
  // most a third of them) is drawn, not for every chunk. Once all in flight is done, the
  // slots are free or drawn, so one of the two always comes.
  const std::size_t third = std::max<std::size_t>(1, plan.slots / 3);
  ring.wakeAfter.assign(kStages, 1);
  ring.wakeAfter[kRead] = third;
  ring.wakeAfter[kWrite] = std::min(ring.batch[kWrite], third);
  // Where every thread has a core of its own, a worker that finds nothing to do looks for a
  // task a while before it sleeps, and a thread tries a while for the ring's lock before it
  // sleeps for it.
  if (plan.ownCores) {
    ring.lockTries = kLockTries;
    ring.look.assign(plan.workers + 1, kWorkerLook);
    ring.look[0] = std::chrono::microseconds(0);
  }
  return schedule;
}

double TaskTimes::PerByte() const {
  const auto b = bytes.load(std::memory_order_relaxed);
  return b == 0 ? 0.0 : static_cast<double>(nanoseconds.load(std::memory_order_relaxed)) / static_cast<double>(b);
}

std::uint64_t NanosecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

void NoteRead(LoopTimes& times, std::uint64_t took, std::uint64_t writtenBetween, std::uint64_t bytes,
              std::size_t workers) {
  times.readNanoseconds += took - std::min(writtenBetween, took);
  times.readBytes += bytes;
  times.workersWriteFirst.store(CallerLoad(times, workers) > kMostCallerLoad, std::memory_order_relaxed);
}

// A worker mostly codes and draws, and writes only what is ready, until the workers write
// first: then whatever is ready, the highest stage first, mostly the chunks it has just
// drawn. It never writes where the calling thread writes in order.
SeatAsk WorkerAsk(const LoopSchedule& schedule, const LoopTimes& times) {
  SeatAsk ask;
  ask.stages = kWorkStages | (schedule.writesAtPlaces ? 1u << kWrite : 0u);
  if (schedule.writesLast && !times.workersWriteFirst.load(std::memory_order_relaxed)) {
    ask.first = ask.waited = kWorkStages;
  }
  return ask;
}

// The calling thread writes and reads before it codes or draws.
SeatAsk CallerAsk(bool reading, bool transforms) {
  SeatAsk ask;
  ask.stages = 1u << kWrite | (transforms ? kWorkStages : 0u) | (reading ? 1u << kRead : 0u);
  ask.first = 1u << kWrite | 1u << kRead;
  return ask;
}
