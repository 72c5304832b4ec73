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
#include "filter/filter.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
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
// How long the calling thread waits for the workers before it looks for a stop signal.
constexpr std::chrono::milliseconds kSignalLook(500);

std::size_t WorkersOf(const FilterShape& shape) {
  const std::size_t threads = FilterThreads(shape);
  return threads == 1 ? 0 : threads;
}

// Slots for chunks, and rooms for the codes of chunks being coded or drawn.
std::size_t SlotsFor(std::size_t workers) { return workers == 0 ? 1 : 2 * workers + 2; }
std::size_t CodeRoomsFor(std::size_t workers) { return workers == 0 ? 1 : workers + 2; }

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
  std::vector<std::thread> workers;

  Pipeline(const LineEngineHandle& e, std::size_t slots, std::size_t rooms, std::size_t seats, std::uint32_t first)
      : engine(e), ring(slots, kStages, seats), chunks(slots), codeRooms(rooms), roomOf(slots), state(first) {
    for (std::size_t room = rooms; room-- > 0;) freeRooms.push_back(room);
    ring.span = {kCode, kDraw, rooms, 0};
    ring.onTake = [this](const RingTask& task) {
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
      }
    };
    ring.onHand = [this](const RingTask& task) {
      if (task.stage == kDraw) freeRooms.push_back(roomOf[task.slot]);
    };
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // A task still in hand is finished first.
  ~Pipeline() {
    CloseRing(ring);
    for (std::thread& worker : workers) worker.join();
  }
};

void Work(Pipeline& p, const RingTask& task) {
  Chunk& chunk = p.chunks[task.slot];
  if (task.stage == kCode) {
    CodeChunk(p.engine, chunk);
  } else {
    DrawChunk(p.engine, chunk);
  }
}

void WorkerLoop(Pipeline& p, std::size_t seat) {
  RingTask task, done;
  const RingTask* handed = nullptr;
  while (SwapTask(p.ring, seat, kWorkStages, handed, task) == RingWait::kTask) {
    try {
      Work(p, task);
    } catch (...) {
      CloseRing(p.ring, std::current_exception());
      return;
    }
    done = task;
    handed = &done;
  }
}

void WriteBlanks(LineWriter& output, std::size_t count) {
  static const Bytes blanks(256, kBlank);
  for (; count > 0; count -= std::min(count, blanks.size()))
    WriteText(output, blanks.data(), std::min(count, blanks.size()));
}

// What has been written so far.
struct Written {
  std::size_t heldBlanks = 0;  // the trailing blanks of a line that goes on, not yet written
  bool atLineEnd = true;       // the output ends on a whole line
  std::uint64_t lineEndLength = 0;  // the output's length at the end of its last whole line
  std::size_t lines = 0;       // the lines the input has begun
};

// Writes a drawn chunk. A line that goes on in the next chunk is written up to its
// trailing blanks, which are held back: written when something other than blanks follows
// in the line's result, dropped when it ends.
void WriteChunk(LineWriter& output, Chunk& chunk, Written& written, std::size_t chunkBytes) {
  if (chunk.check) {
    if (chunk.stops) RunError("Illegal function call");
    return;
  }
  written.lines += chunk.linesBegun;
  if (chunk.firstContinues) {
    if (chunk.firstHasText) {
      WriteBlanks(output, written.heldBlanks);
      written.heldBlanks = 0;
    } else if (!(chunk.lastOpen && chunk.parts.size() == 1)) {
      written.heldBlanks = 0;  // the line ended in blanks
    }
  }
  const std::uint64_t before = output.length;
  if (chunk.outLength != 0) WriteText(output, reinterpret_cast<const char*>(chunk.bytes.data()), chunk.outLength);
  written.heldBlanks += chunk.heldBlanks;
  if (chunk.stops) RunError("Illegal function call");
  written.atLineEnd = !chunk.lastOpen;
  if (chunk.lastLineEnd != Chunk::kNoLineEnd) written.lineEndLength = before + chunk.lastLineEnd;
  // A chunk grown for a line with no place to cut gives its room back.
  if (chunk.bytes.size() > 2 * chunkBytes) std::vector<unsigned char>().swap(chunk.bytes);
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

std::size_t FilterThreads(const FilterShape& shape) {
  return std::min(kMostThreads, shape.threads != 0 ? shape.threads : UsableCores());
}

std::size_t FilterChunkBytes(const FilterShape& shape) {
  if (shape.chunkBytes != 0) return shape.chunkBytes;
  // A slot holds a chunk's bytes with an eighth more, for its output; a code room twice
  // its bytes.
  const std::size_t workers = WorkersOf(shape);
  const std::size_t eighths = 9 * SlotsFor(workers) + 16 * CodeRoomsFor(workers) + 8;
  return std::clamp(kRingBytes / eighths * 8, kLeastChunk, kMostChunk);
}

void FilterLines(LineReader& input, LineWriter& output, LineEngineHandle& engine, RandomSource& random,
                 const FilterShape& shape) {
  if (EnginePlain(engine)) return FilterPlain(input, output, engine, random, shape);
  const std::size_t chunkBytes = FilterChunkBytes(shape);
  const std::size_t wanted = WorkersOf(shape);
  // Made before the threads, which end first.
  Pipeline p(engine, SlotsFor(wanted), CodeRoomsFor(wanted), wanted + 1, random.state);
  for (std::size_t seat = 1; seat <= wanted; ++seat) {
    try {
      p.workers.push_back(StartThread(WorkerLoop, std::ref(p), seat));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: work with those there are
    }
  }
  // With no thread beside it, the calling thread does every task.
  const unsigned ownStages = 1u << kWrite | (p.workers.empty() ? kWorkStages : 0u);

  ChunkInput in;
  StartInput(in, input, engine, chunkBytes);
  Written written;
  std::uint64_t read = 0, done = 0;
  RingTask task, finished;
  const RingTask* handed = nullptr;
  // A stop signal ends the run where the output ends on a whole line: at once when it
  // does or can be cut back to one (a regular file), otherwise once a line ends.
  const auto stop = [&] {
    if (written.atLineEnd || CutWriterBack(output, written.lineEndLength)) CheckStopSignal();
  };
  // Between two reads of a chunk (a long line takes many): the chunks drawn meanwhile are
  // written, so that the output goes on while the calling thread reads, and a stop signal
  // is looked at.
  const std::function<void()> between = [&] {
    if (gStopSignal != 0) stop();
    if (p.workers.empty()) return;  // the calling thread draws them itself, after this chunk
    RingTask ready, wrote;
    const RingTask* handedOn = nullptr;
    while (TakeReadyTask(p.ring, 1u << kWrite, handedOn, ready)) {
      WriteChunk(output, p.chunks[ready.slot], written, chunkBytes);
      ++done;
      wrote = ready;
      handedOn = &wrote;
    }
  };
  for (;;) {
    if (gStopSignal != 0) stop();
    const bool reading = !InputDone(in);
    if (!reading && done == read) break;
    const unsigned stages = ownStages | (reading ? 1u << kRead : 0u);
    const RingWait wait = SwapTask(p.ring, 0, stages, handed, task, kSignalLook);
    handed = nullptr;
    if (wait == RingWait::kClosed) std::rethrow_exception(RingFailure(p.ring));
    if (wait == RingWait::kTimedOut) continue;
    Chunk& chunk = p.chunks[task.slot];
    switch (task.stage) {
      case kRead:
        ReadChunk(in, chunk, between);
        ++read;
        if (shape.progress) shape.progress(in.furthest);
        break;
      case kWrite:
        WriteChunk(output, chunk, written, chunkBytes);
        ++done;
        break;
      default:
        Work(p, task);
    }
    finished = task;
    handed = &finished;
  }
  EndInput(in);
  if (in.failure) std::rethrow_exception(in.failure);
  if (written.lines == 0) RunError("Input past end of file");
  {
    std::lock_guard<std::mutex> lock(p.ring.mutex);
    random.state = p.state;
  }
}
