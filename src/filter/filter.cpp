// The line loop as a pipeline of chunks in a fixed ring. The calling thread reads each
// chunk into a free slot, and writes the chunks in order once they are drawn; any
// thread codes a chunk as soon as it is read, which gives its number of draws; the state
// before its first draw follows from the chunk before it by a jump ahead, taken in order
// as each chunk is taken for drawing, so a chunk is drawn as soon as the ones before it
// are coded. With one thread the calling thread does every task itself.
//
// The codes of a chunk take twice its bytes but are needed only from its coding to its
// drawing, so there are fewer rooms for codes than slots: the slots left over let the
// reading run ahead of a chunk that is slow to finish, and the writing behind it.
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
// ahead of them. An output written at places is written by one thread at a time: writes
// to one file wait for each other in the system, and a thread that would wait there codes
// or draws instead.
//
// Where every thread has a core of its own, a worker that finds nothing to do looks for a
// task a while before it sleeps, and a thread tries a while for the ring's lock before it
// sleeps for it: the next chunk mostly comes within that time, and waking a thread can
// take longer than the wait itself (tens of microseconds on a virtual machine).
#include "filter/filter.h"

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

#include "common/runstop.h"
#include "common/signals.h"
#include "engine/lcg.h"
#include "engine/pieces.h"
#include "filter/chunk.h"
#include "filter/input.h"
#include "filter/ring.h"
#include "filter/threads.h"

namespace {

enum Stage : std::size_t { kRead, kCode, kDraw, kWrite, kStages };
constexpr unsigned kWorkStages = 1u << kCode | 1u << kDraw;

// More threads take more chunks in the ring: smaller ones, within the same memory.
constexpr std::size_t kMostThreads = 16;
// What the ring's chunks and the rooms for their codes take in all, about.
constexpr std::size_t kRingBytes = 7u << 20;
constexpr std::size_t kLeastChunk = 64u << 10;
constexpr std::size_t kMostChunk = 512u << 10;
// The most bytes of chunks written in one write, about, where the output is written at
// places: a write of many chunks that follow one another costs less than one for each.
constexpr std::size_t kWriteBytes = 1u << 20;
// How long the calling thread waits for the workers before it looks for a stop signal.
constexpr std::chrono::milliseconds kSignalLook(500);
// How long a worker looks for a task before it sleeps, and how many times a thread tries
// for the ring's lock before it sleeps for it, where every thread has a core of its own.
constexpr std::chrono::microseconds kWorkerLook(200);
constexpr unsigned kLockTries = 1000;
// How busy the calling thread may be, reading and writing for the workers, before they
// write first: the share of its time that the tasks' times give for it. Measured: with the
// workers writing first, 100 MB of prose or generated text take 4-6 % less time at a load
// of 1.4 (8 threads on 15 cores), 15-19 % less at 2 (12 threads), but 10 % more at 0.9-1.0
// (5-6 threads), and a word a line, at 0.6 with 8 threads, 4 % more.
constexpr double kMostCallerLoad = 1.25;

// The threads that transform, and how many of them run beside the calling one. The usable
// cores are looked up once, where the shape leaves them open (the lookup reads the
// control group's files).
struct ThreadPlan {
  std::size_t threads = 1;
  std::size_t workers = 0;
  bool ownCores = false;  // every thread has a core of its own
};
ThreadPlan PlanOf(const FilterShape& shape) {
  const std::size_t usable = shape.threads != 0 && shape.cores != 0 ? 0 : UsableCores();
  ThreadPlan plan;
  plan.threads = std::min(kMostThreads, shape.threads != 0 ? shape.threads : usable);
  const std::size_t cores = shape.cores != 0 ? shape.cores : usable;
  if (plan.threads > 1) plan.workers = plan.threads >= cores ? plan.threads - 1 : plan.threads;
  plan.ownCores = plan.threads > 1 && plan.threads <= cores;
  return plan;
}

// Slots for chunks, and rooms for the codes of chunks being coded or drawn, for the
// threads that transform.
std::size_t SlotsFor(std::size_t threads) { return threads == 1 ? 1 : 2 * threads + 2; }
std::size_t CodeRoomsFor(std::size_t threads) { return threads == 1 ? 1 : threads + 2; }

// What the output holds so far.
struct Written {
  std::size_t heldBlanks = 0;  // the trailing blanks of a line that goes on, not yet written
  bool atLineEnd = true;       // the output ends on a whole line
  std::uint64_t lineEndLength = 0;  // the output's length at the end of its last whole line
  std::size_t lines = 0;       // the lines the input has begun
};

// Where a chunk taken for writing puts its output, when the output is written at places:
// `blanks` held back from the chunk before, then its bytes, from `at` on (counted from
// where the line loop began to write).
struct Placement {
  bool write = false;
  bool stops = false;  // the run ends with "Illegal function call" once it is written
  std::uint64_t at = 0;
  std::size_t blanks = 0;
};

// An output that any thread writes at places (a regular file, with workers beside the
// calling thread): the chunks are placed in order as they are taken for writing, and
// written by whichever thread took them. Made before the threads and ended after them:
// the writer then goes on from the end of what was placed.
struct PlacedOutput {
  LineWriter& output;
  bool active = false;
  std::uint64_t base = 0;   // where the line loop began to write
  std::uint64_t next = 0;   // where the next chunk goes, from base on; under the ring's lock
                            // (not at places: the output's length, on the calling thread)
  std::atomic<bool> failed{false};  // a write failed: the output is not whole
  std::atomic<std::uint64_t> failedAt{UINT64_MAX};  // the first place whose write failed
  explicit PlacedOutput(LineWriter& out) : output(out) {}
  ~PlacedOutput() { End(); }
  void Failed(std::uint64_t at) {
    for (std::uint64_t seen = failedAt; at < seen && !failedAt.compare_exchange_weak(seen, at);) {
    }
    failed = true;
  }
  // The writer goes on from the end of what was placed; once every thread has ended. After
  // a failed write the output ends where that write went, with nothing written after it.
  void End() {
    if (!active) return;
    active = false;
    EndWritingAt(output, base + next);
    if (failed) {
      CutWriterBack(output, base + failedAt);
      output.failed = true;
    }
  }
};

struct Pipeline {
  const LineEngineHandle& engine;
  SlotRing ring;
  std::vector<Chunk> chunks;
  std::vector<SweepBuffersHandle> codeRooms;
  std::vector<std::size_t> freeRooms;  // under the ring's lock
  std::vector<std::size_t> roomOf;     // the code room of each slot's chunk
  // The random chain, under the ring's lock: the state before the next chunk's first draw,
  // and the state before a line drawn twice.
  std::uint32_t state = 0;
  std::uint32_t lineState = 0;
  // What the output holds: kept by the calling thread, or under the ring's lock when the
  // output is written at places.
  Written written;
  PlacedOutput& placed;
  std::vector<Placement> placements;  // of each slot's chunk
  bool writesEnded = false;           // a chunk stopped the run: nothing after it is written
  std::size_t chunkBytes = 0;         // the bytes chunks usually have
  std::vector<std::thread> workers;
  // The calling thread has a core of its own, and the writes are its work: workers write
  // only when nothing else is ready, until workersWriteFirst.
  bool writesLast = false;
  // With writesLast: the time the tasks take, in nanoseconds, and the input bytes they
  // held (a chunk's once, for its coding and drawing); the calling thread counts its reads
  // itself. Once it would be too busy to read and write for all the workers, they write
  // first.
  struct Timed {
    std::atomic<std::uint64_t> nanoseconds{0}, bytes{0};
    void Add(std::uint64_t ns, std::uint64_t b) {
      nanoseconds.fetch_add(ns, std::memory_order_relaxed);
      bytes.fetch_add(b, std::memory_order_relaxed);
    }
    double PerByte() const {
      const auto b = bytes.load(std::memory_order_relaxed);
      return b == 0 ? 0.0 : static_cast<double>(nanoseconds.load(std::memory_order_relaxed)) / static_cast<double>(b);
    }
  } transforms, writes;
  std::atomic<bool> workersWriteFirst{false};

  Pipeline(const LineEngineHandle& e, std::size_t slots, std::size_t rooms, std::size_t seats, RingPolicy policy,
           std::uint32_t first, PlacedOutput& out)
      : engine(e),
        ring(slots, kStages, seats, std::move(policy), SemaphoresFor(rooms, out.active)),
        chunks(slots),
        codeRooms(rooms),
        roomOf(slots),
        state(first),
        placed(out),
        placements(slots) {
    for (std::size_t room = rooms; room-- > 0;) freeRooms.push_back(room);
    const auto onTake = [this](const RingTask& task) {
      Chunk& chunk = chunks[task.slot];
      if (task.stage == kCode) {
        roomOf[task.slot] = freeRooms.back();
        freeRooms.pop_back();
        chunk.sweep = &codeRooms[roomOf[task.slot]];
      } else if (task.stage == kDraw) {
        if (chunk.again) state = lineState;
        if (chunk.checkStart) lineState = state;
        chunk.firstState = state;
        state = LcgAdvance(state, chunk.draws);
      } else if (task.stage == kWrite && placed.active) {
        for (std::size_t k = 0; k < task.count; ++k) Place(ring.SlotOf(task, k));
      }
    };
    const auto onHand = [this](const RingTask& task) {
      if (task.stage == kDraw) freeRooms.push_back(roomOf[task.slot]);
    };
    ring.SetHooks(onTake, onHand);
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() { StopWorkers(); }

  // The code rooms limit the chunks between coding and drawing; an output written at
  // places takes one write at a time.
  static std::vector<RingSemaphore> SemaphoresFor(std::size_t rooms, bool placedActive) {
    std::vector<RingSemaphore> semaphores = {{kCode, kDraw, rooms}};
    if (placedActive) semaphores.push_back({kWrite, kWrite, 1});
    return semaphores;
  }

  // Ends the threads, each once the task in its hand is finished.
  void StopWorkers() {
    ring.Close();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
  }

  // Places the chunk of `slot`, taken for writing: the chunks are placed in order. A line
  // that goes on in the next chunk is written up to its trailing blanks, which are held
  // back: written when something other than blanks follows in the line's result, dropped
  // when it ends.
  void Place(std::size_t slot) {
    const Chunk& chunk = chunks[slot];
    Placement& where = placements[slot];
    where = {};
    if (chunk.check) {  // never written: it only tells whether its line stops the run
      where.stops = chunk.stops;
      if (chunk.stops) writesEnded = true;
      return;
    }
    if (writesEnded) return;
    written.lines += chunk.linesBegun;
    if (chunk.firstContinues) {
      if (chunk.firstHasText) {
        where.blanks = written.heldBlanks;
        written.heldBlanks = 0;
      } else if (!(chunk.lastOpen && chunk.parts.size() == 1)) {
        written.heldBlanks = 0;  // the line ended in blanks
      }
    }
    where.write = true;
    where.at = placed.next;
    const std::uint64_t bytesAt = placed.next + where.blanks;
    placed.next = bytesAt + chunk.outLength;
    written.heldBlanks += chunk.heldBlanks;
    if (chunk.stops) {
      where.stops = writesEnded = true;
      return;
    }
    written.atLineEnd = !chunk.lastOpen;
    if (chunk.lastLineEnd != Chunk::kNoLineEnd) written.lineEndLength = bytesAt + chunk.lastLineEnd;
  }
};

const Bytes kBlanks(256, kBlank);
// The most pieces gathered for one write: a long run of blanks is written as it comes.
constexpr std::size_t kMostPieces = 1024;

// A chunk grown for a line with no place to cut gives its room back once written.
void GiveRoomBack(Chunk& chunk, std::size_t chunkBytes) {
  if (chunk.bytes.size() > 2 * chunkBytes) std::vector<unsigned char>().swap(chunk.bytes);
}

// The place of the first chunk of a write task that goes on past `reached`.
std::uint64_t FirstPlaceFrom(const Pipeline& p, const RingTask& task, std::uint64_t reached) {
  for (std::size_t k = 0; k < task.count; ++k) {
    const std::size_t slot = p.ring.SlotOf(task, k);
    const Placement& where = p.placements[slot];
    if (where.write && where.at + where.blanks + p.chunks[slot].outLength > reached) return where.at;
  }
  return reached;
}

// Writes the chunks of a write task: at their places, placed when they were taken, in as
// few writes as the pieces allow (a run of blanks is many pieces), or, where the output is
// not written at places, placed now and written after what the output holds (on the
// calling thread, in order). The chunks of a task written at places lie one after another
// in the output.
void WriteChunks(Pipeline& p, const RingTask& task) {
  PlacedOutput& out = p.placed;
  std::vector<iovec> pieces;
  bool stops = false;
  bool changed = false;  // a line read twice stops only the second time: the file changed
  bool writes = false;
  std::uint64_t reached = 0;  // where the bytes written reach in the file
  const auto put = [&](const void* bytes, std::size_t length) {
    if (!out.active) return WriteText(out.output, static_cast<const char*>(bytes), length);
    pieces.push_back({const_cast<void*>(bytes), length});
    if (pieces.size() == kMostPieces) {
      WriteAt(out.output, reached, pieces);
      pieces.clear();
    }
  };
  try {
    for (std::size_t k = 0; k < task.count; ++k) {
      const std::size_t slot = p.ring.SlotOf(task, k);
      Chunk& chunk = p.chunks[slot];
      if (!out.active) p.Place(slot);
      const Placement& where = p.placements[slot];
      stops |= where.stops;
      changed |= where.stops && chunk.reread;
      if (!where.write) continue;
      if (!writes) reached = out.base + where.at;
      writes = true;
      for (std::size_t count = where.blanks; count > 0;) {
        const std::size_t step = std::min(count, kBlanks.size());
        put(kBlanks.data(), step);
        count -= step;
      }
      if (chunk.outLength != 0) put(chunk.bytes.data(), chunk.outLength);
    }
    if (out.active) WriteAt(out.output, reached, pieces);
  } catch (...) {
    // The output ends where the first chunk not written whole went.
    if (out.active && writes) out.Failed(FirstPlaceFrom(p, task, reached - out.base));
    throw;
  }
  if (changed) RunError(kInputChanged, {}, kLineReadAgainDiffers);
  if (stops) RunError("Illegal function call");
  for (std::size_t k = 0; k < task.count; ++k) GiveRoomBack(p.chunks[p.ring.SlotOf(task, k)], p.chunkBytes);
}

std::uint64_t NanosecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

// The input bytes of the chunks a task holds.
std::uint64_t InputBytes(const Pipeline& p, const RingTask& task) {
  std::uint64_t bytes = 0;
  for (std::size_t k = 0; k < task.count; ++k) bytes += p.chunks[p.ring.SlotOf(task, k)].length;
  return bytes;
}

// Writes the chunks of a write task, timed where the workers may write first: the
// nanoseconds it took, or 0 untimed.
std::uint64_t WriteTimed(Pipeline& p, const RingTask& task) {
  if (!p.writesLast) {
    WriteChunks(p, task);
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  WriteChunks(p, task);
  const std::uint64_t took = NanosecondsSince(start);
  p.writes.Add(took, InputBytes(p, task));
  return took;
}

void Work(Pipeline& p, const RingTask& task) {
  Chunk& chunk = p.chunks[task.slot];
  if (task.stage == kWrite) {
    WriteTimed(p, task);
    return;
  }
  // Timed only where the workers may come to write first.
  const bool timed = p.writesLast;
  const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  if (task.stage == kCode) {
    CodeChunk(p.engine, chunk);
  } else {
    DrawChunk(p.engine, chunk);
  }
  if (timed) p.transforms.Add(NanosecondsSince(start), task.stage == kCode ? chunk.length : 0);
}

void WorkerLoop(Pipeline& p, std::size_t seat) {
  RingTask task, done;
  const RingTask* handed = nullptr;
  const unsigned stages = kWorkStages | (p.placed.active ? 1u << kWrite : 0u);
  for (;;) {
    const bool writesLast = p.writesLast && !p.workersWriteFirst.load(std::memory_order_relaxed);
    const unsigned first = writesLast ? kWorkStages : 0u;
    const unsigned waited = writesLast ? kWorkStages : ~0u;
    if (p.ring.SwapTask(seat, stages, handed, task, std::chrono::milliseconds::max(), first, waited) !=
        RingWait::kTask) {
      break;
    }
    try {
      Work(p, task);
    } catch (...) {
      p.ring.Close(std::current_exception());
      return;
    }
    done = task;
    handed = &done;
  }
}

// The share of its time the calling thread would take to read and write the input for all
// the workers, as far as the tasks so far tell: one worker's part of the input, coded and
// drawn, against the reading and writing of all of it.
double CallerLoad(const Pipeline& p, std::uint64_t readNanoseconds, std::uint64_t readBytes) {
  const double transform = p.transforms.PerByte();
  if (transform == 0.0 || readBytes == 0) return 0.0;
  const double readAndWrite = static_cast<double>(readNanoseconds) / static_cast<double>(readBytes) + p.writes.PerByte();
  return static_cast<double>(p.workers.size()) * readAndWrite / transform;
}

// The bytes of a chunk for `threads` that transform, unless the shape sets them.
std::size_t ChunkBytesFor(const FilterShape& shape, std::size_t threads) {
  if (shape.chunkBytes != 0) return shape.chunkBytes;
  // A slot holds a chunk's bytes and room for its output to grow (a byte a line: a CR
  // alone becomes CR LF), counted as an eighth more; a code room twice its bytes.
  const std::size_t eighths = 9 * SlotsFor(threads) + 16 * CodeRoomsFor(threads) + 8;
  return std::clamp(kRingBytes / eighths * 8, kLeastChunk, kMostChunk);
}

// Rules whose patterns hold a byte 0 match no line (lines hold no such byte) but can only
// run the plain passes: one line after another.
void FilterPlain(LineReader& input, LineWriter& output, LineEngineHandle& engine, RandomSource& random,
                 const FilterShape& shape) {
  Bytes line;
  std::uint64_t reported = 0;
  do {
    CheckStopSignal();
    if (shape.progress && input.bytesRead != reported) shape.progress(reported = input.bytesRead);
    ReadLine(input, line);
    TransformLineInPlace(engine, random, line);
    WriteLine(output, line);
  } while (!AtEnd(input));
}

}  // namespace

std::size_t FilterThreads(const FilterShape& shape) { return PlanOf(shape).threads; }

std::size_t FilterChunkBytes(const FilterShape& shape) { return ChunkBytesFor(shape, FilterThreads(shape)); }

void FilterLines(LineReader& input, LineWriter& output, LineEngineHandle& engine, RandomSource& random,
                 const FilterShape& shape) {
  if (EnginePlain(engine)) return FilterPlain(input, output, engine, random, shape);
  const ThreadPlan plan = PlanOf(shape);
  const std::size_t threads = plan.threads, wanted = plan.workers;
  const std::size_t chunkBytes = ChunkBytesFor(shape, threads);
  // Made before the threads, which end first.
  PlacedOutput placed(output);
  placed.active = wanted > 0 && BeginWritingAt(output, placed.base);
  // Otherwise the chunks are placed one after another as they are written.
  if (!placed.active) placed.next = output.length;
  RingPolicy policy;
  policy.batch.assign(kStages, 1);
  if (placed.active) policy.batch[kWrite] = std::max<std::size_t>(1, kWriteBytes / chunkBytes);
  // When the workers are what the run waits for, the calling thread, asleep with every slot
  // full, is woken to read once a third of them are free, and to write once a batch (at
  // most a third of them) is drawn, not for every chunk. Once all in flight is done, the
  // slots are free or drawn, so one of the two always comes.
  const std::size_t third = std::max<std::size_t>(1, SlotsFor(threads) / 3);
  policy.wakeAfter.assign(kStages, 1);
  policy.wakeAfter[kRead] = third;
  policy.wakeAfter[kWrite] = std::min(policy.batch[kWrite], third);
  if (plan.ownCores) {
    policy.lockTries = kLockTries;
    policy.look.assign(wanted + 1, kWorkerLook);
    policy.look[0] = std::chrono::microseconds(0);
  }
  Pipeline p(engine, SlotsFor(threads), CodeRoomsFor(threads), wanted + 1, std::move(policy), random.state, placed);
  p.chunkBytes = chunkBytes;
  p.writesLast = wanted == threads;  // the calling thread has a core of its own
  for (std::size_t seat = 1; seat <= wanted; ++seat) {
    try {
      p.workers.push_back(StartThread(WorkerLoop, std::ref(p), seat));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: work with those there are
    }
  }
  // With fewer threads beside it than transform (none with one thread, or fewer than could
  // be had), the calling thread codes and draws too, once nothing is there to read or write.
  const unsigned ownStages = 1u << kWrite | (p.workers.size() < threads ? kWorkStages : 0u);

  ChunkInput in;
  StartInput(in, input, engine, chunkBytes);
  bool draining = false;  // the input is all read: the calling thread waits for the last writes
  // The time the reads take and the bytes they read, where the workers may write first;
  // the writes between two reads of a chunk are not the read's.
  std::uint64_t readNanoseconds = 0, readBytes = 0, writtenBetween = 0;
  RingTask task, finished;
  const RingTask* handed = nullptr;
  // A stop signal ends the run where the output ends on a whole line: at once when it
  // does or can be cut back to one (a regular file), otherwise once a line ends. An output
  // written at places is cut back once every write placed is done.
  const auto stop = [&] {
    if (placed.active) {
      p.StopWorkers();
      placed.End();
      if (!p.written.atLineEnd) CutWriterBack(output, placed.base + p.written.lineEndLength);
      CheckStopSignal();
    }
    if (p.written.atLineEnd || CutWriterBack(output, placed.base + p.written.lineEndLength)) CheckStopSignal();
  };
  // Between two reads of a chunk (a long line takes many): the chunks drawn meanwhile are
  // written, so that the output goes on while the calling thread reads, and a stop signal
  // is looked at.
  const std::function<void()> between = [&] {
    if (gStopSignal != 0) stop();
    if (p.workers.empty()) return;  // the calling thread draws them itself, after this chunk
    RingTask ready, wrote;
    const RingTask* handedOn = nullptr;
    while (p.ring.TakeReadyTask(1u << kWrite, handedOn, ready)) {
      writtenBetween += WriteTimed(p, ready);
      wrote = ready;
      handedOn = &wrote;
    }
  };
  for (;;) {
    if (gStopSignal != 0) stop();
    const bool reading = !InputDone(in);
    if (!reading && !draining) {
      draining = true;
      p.ring.ReleaseWhenDrained(0);  // the last write, which may be another thread's, ends the wait below
    }
    const unsigned stages = ownStages | (reading ? 1u << kRead : 0u);
    const RingWait wait = p.ring.SwapTask(0, stages, handed, task, kSignalLook, 1u << kWrite | 1u << kRead);
    handed = nullptr;
    if (wait == RingWait::kClosed) std::rethrow_exception(p.ring.Failure());
    if (wait == RingWait::kNoTask) {
      if (draining && p.ring.Drained()) break;
      continue;
    }
    Chunk& chunk = p.chunks[task.slot];
    switch (task.stage) {
      case kRead: {
        const auto start = p.writesLast ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
        writtenBetween = 0;
        ReadChunk(in, chunk, between);
        if (p.writesLast) {
          const std::uint64_t took = NanosecondsSince(start);
          readNanoseconds += took - std::min(writtenBetween, took);
          readBytes += chunk.length;
          p.workersWriteFirst.store(CallerLoad(p, readNanoseconds, readBytes) > kMostCallerLoad,
                                    std::memory_order_relaxed);
        }
        if (shape.progress) shape.progress(in.furthest);
        break;
      }
      default:
        Work(p, task);
    }
    finished = task;
    handed = &finished;
  }
  EndInput(in);
  if (in.failure) std::rethrow_exception(in.failure);
  const auto [lines, state] = p.ring.Locked([&p] { return std::pair(p.written.lines, p.state); });
  if (lines == 0) RunError("Input past end of file");
  random.state = state;
}
