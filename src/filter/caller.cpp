#include "filter/caller.h"

#include <chrono>
#include <exception>

#include "common/signals.h"
#include "filter/tasks.h"

namespace {

// How long the calling thread waits for the workers before it looks for a stop signal;
// and, once every chunk is read, before it reports how far the run is again (the screen
// is redrawn there after a resize or a stop), so that a slow output keeps it current.
constexpr std::chrono::milliseconds kSignalLook(500);
constexpr std::chrono::milliseconds kProgressLook(100);

// Ends the run for a stop signal where the output ends on a whole line: at once when it
// does or can be cut back to one (a regular file); otherwise it returns, to be called
// again once more is written. An output written at places is cut back once every write
// placed is done.
void StopOnAWholeLine(Pipeline& p, LineWriter& output) {
  if (p.placed.active) {
    p.Finish();
    const Written written = p.WrittenNow();
    if (!written.atLineEnd) CutWriterBack(output, p.placed.base + written.lineEndLength);
    CheckStopSignal();
  }
  const Written written = p.WrittenNow();
  if (written.atLineEnd || CutWriterBack(output, p.placed.base + written.lineEndLength)) CheckStopSignal();
}

// Writes the chunks drawn while the calling thread reads a chunk (a long line takes many
// reads): the output goes on meanwhile. Returns the nanoseconds the writes took, where
// they are timed.
std::uint64_t WriteWhatIsReady(Pipeline& p) {
  std::uint64_t took = 0;
  RingTask ready, wrote;
  const RingTask* handedOn = nullptr;
  while (p.ring.TakeReadyTask(1u << kWrite, handedOn, ready)) {
    took += DoTask(p, ready);
    wrote = ready;
    handedOn = &wrote;
  }
  return took;
}

// Reads the next chunk into the slot of `task`, and times the read where the workers may
// come to write first; between its reads of the file, the chunks drawn meanwhile are
// written and a stop signal is looked at.
void ReadTask(Pipeline& p, ChunkInput& in, LineWriter& output, const RingTask& task) {
  const bool timed = p.schedule.writesLast;
  const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  std::uint64_t writtenBetween = 0;  // not the read's time
  ReadChunk(in, p.chunks[task.slot], [&] {
    if (gStopSignal != 0) StopOnAWholeLine(p, output);
    // Without workers the calling thread draws the chunks itself, after this one.
    if (!p.workers.empty()) writtenBetween += WriteWhatIsReady(p);
  });
  if (timed) NoteRead(p.times, NanosecondsSince(start), writtenBetween, p.chunks[task.slot].length, p.workers.size());
}

}  // namespace

void RunCallingThread(Pipeline& p, ChunkInput& in, LineWriter& output,
                      const std::function<void(std::uint64_t bytesRead)>& progress) {
  // With fewer threads beside it than transform (none with one thread, or fewer than could
  // be had), the calling thread codes and draws too, once nothing is there to read or write.
  const bool transforms = p.workers.size() < p.plan.threads;
  RingTask task, finished;
  const RingTask* handed = nullptr;
  bool draining = false;  // every chunk is read: the last writes end the wait
  for (;;) {
    if (gStopSignal != 0) StopOnAWholeLine(p, output);
    const bool reading = !InputDone(in);
    if (!reading && !draining) {
      draining = true;
      p.ring.ReleaseWhenDrained(0);  // the last write, which may be another thread's, ends the wait below
    }
    const SeatAsk ask = CallerAsk(reading, transforms);
    const auto look = draining && progress ? kProgressLook : kSignalLook;
    const RingWait wait = p.ring.SwapTask(0, ask.stages, handed, task, look, ask.first, ask.waited);
    handed = nullptr;
    if (wait == RingWait::kClosed) std::rethrow_exception(p.ring.Failure());
    if (wait == RingWait::kNoTask) {
      if (draining && p.ring.Drained()) return;
      if (draining && progress) progress(in.source.furthest);
      continue;
    }
    if (task.stage == kRead) {
      ReadTask(p, in, output, task);
      if (progress) progress(in.source.furthest);
    } else {
      DoTask(p, task);
      if (draining && progress) progress(in.source.furthest);
    }
    finished = task;
    handed = &finished;
  }
}
