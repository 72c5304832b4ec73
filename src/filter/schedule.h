// The line loop's policy: which thread takes which tasks first, when a thread is woken or
// looks for work, how many chunks a write takes; and the timing that tells the workers to
// write first. The ring and the pipeline do what it says; it is made from the thread plan.
//
// When the threads asked for would keep every usable core busy, the calling thread is one
// of them: it codes and draws too whenever nothing is there to read or write, so that no
// more threads run than there are cores for (a thread more than cores is preempted in the
// middle of its work, and waits and wake-ups multiply). When it has a core of its own, the
// writes are its work first: a worker writes only when nothing is ready to code or draw
// and is never woken for a write, so that one thread mostly writes instead of many
// meeting at the output file's lock, and the workers help when it falls behind. Once
// reading and writing for all the workers would take the calling thread more than its
// time (it times both, and the workers time their coding and drawing), the workers write
// first instead, mostly the chunks they have just drawn, and the calling thread reads
// ahead of them. Where every thread has a core of its own, a worker that finds nothing to
// do looks for a task a while before it sleeps, and a thread tries a while for the ring's
// lock before it sleeps for it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

#include "filter/plan.h"
#include "filter/ring.h"

struct LoopSchedule {
  RingPolicy ring;
  // The calling thread has a core of its own, and the writes are its work: workers write
  // only when nothing else is ready, until they write first (WorkersWriteFirst). The tasks
  // are then timed.
  bool writesLast = false;
  // Any thread writes, at places; otherwise the calling thread writes in order.
  bool writesAtPlaces = false;
};

// The policy for `plan`, with the output written at places or not.
LoopSchedule ScheduleFor(const ThreadPlan& plan, bool writesAtPlaces);

// What a seat asks the ring for: the stages it takes, those it takes first, and those it
// waits for (the others it takes only when they are ready as it looks).
struct SeatAsk {
  unsigned stages = 0;
  unsigned first = 0;
  unsigned waited = ~0u;
};

// The time the tasks take, in nanoseconds, and the input bytes they held, where the
// workers may come to write first: coding and drawing (a chunk's bytes counted once, for
// its coding), the writes, and the calling thread's reads.
struct TaskTimes {
  std::atomic<std::uint64_t> nanoseconds{0}, bytes{0};
  void Add(std::uint64_t ns, std::uint64_t b) {
    nanoseconds.fetch_add(ns, std::memory_order_relaxed);
    bytes.fetch_add(b, std::memory_order_relaxed);
  }
  double PerByte() const;
};
struct LoopTimes {
  TaskTimes transforms, writes;
  std::uint64_t readNanoseconds = 0, readBytes = 0;  // the calling thread's alone
  std::atomic<bool> workersWriteFirst{false};
};

std::uint64_t NanosecondsSince(std::chrono::steady_clock::time_point start);

// After a read that took `took` nanoseconds, `writtenBetween` of them in writes between
// its reads of the file, for `bytes` of input: whether the workers write first from now
// on, as far as the tasks so far tell. On the calling thread.
void NoteRead(LoopTimes& times, std::uint64_t took, std::uint64_t writtenBetween, std::uint64_t bytes,
              std::size_t workers);

// What a worker asks for; what the calling thread asks for, while it reads or not, and
// coding and drawing too when fewer threads run beside it than transform.
SeatAsk WorkerAsk(const LoopSchedule& schedule, const LoopTimes& times);
SeatAsk CallerAsk(bool reading, bool transforms);
