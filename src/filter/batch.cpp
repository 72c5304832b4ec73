// Many lines transformed at once on several threads, with the same bytes and the same
// random sequence as one line after another on one thread.
//
// Each thread first only codes a run of lines, which tells how many draws the run needs.
// The first state of each run then follows from the state before the batch by jumping
// the draws of the runs before it, and the threads draw their runs side by side, each
// putting its result lines together at the front of its run. A batch that holds a long
// line, or a part of one, is cut into pieces instead (a long line where no match can
// span the cut), taken in rounds of a bounded number of bytes; the results stay at the
// pieces' starts until the pieces of each line are put together.
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "filter/batch.h"

#include "engine/lcg.h"
#include "engine/pieces.h"
#include "filter/threads.h"

namespace {

constexpr std::size_t kMostThreads = 12;
constexpr std::size_t kPieceLength = 64 * 1024;

struct Piece {
  std::size_t start = 0;   // in the batch's text
  std::size_t length = 0;
  std::size_t put = 0;     // bytes of its result, at its start
  unsigned worst = 0;
  bool lineStart = false;
};

// What one thread put together: the result lines from its first line on, up to a line
// that stops (when `failed` is below the batch's line count).
struct Packed {
  LineBatch::Part part;
  std::size_t failed = 0;
};

}  // namespace

struct BatchWorkers {
  std::size_t threads = 1;
  std::size_t pieceLength = kPieceLength;
  std::vector<SweepBuffersHandle> buffers;  // one per thread
  std::vector<std::thread> pool;            // threads 1 and up; the caller is thread 0

  std::mutex mutex;
  std::condition_variable wake, done;
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t generation = 0;
  std::size_t running = 0;
  bool stopping = false;
  std::exception_ptr failure;

  // The batch handed over, taken by the coordinating thread.
  std::thread coordinator;
  std::mutex jobMutex;
  std::condition_variable jobWake, jobDone;
  bool jobStopping = false;
  bool jobPending = false;   // handed over, not yet finished
  bool jobFinished = false;  // finished, not yet collected
  LineEngineHandle* engine = nullptr;
  RandomSource* random = nullptr;
  LineBatch* batch = nullptr;
  std::size_t result = 0;
  std::exception_ptr jobFailure;

  std::vector<Piece> pieces;
  std::vector<std::size_t> firstPiece;  // the pieces of line i: firstPiece[i] .. firstPiece[i + 1]
  std::vector<Packed> packed;
  std::vector<std::size_t> runStart;  // the pieces of thread t: runStart[t] .. runStart[t + 1]
  std::vector<std::size_t> draws;
  std::vector<std::uint32_t> firstState;
};

namespace {

void Fail(BatchWorkers& w) {
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!w.failure) w.failure = std::current_exception();
}

void WorkerLoop(BatchWorkers& w, std::size_t t) {
  std::size_t seen = 0;
  for (;;) {
    const std::function<void(std::size_t)>* task;
    {
      std::unique_lock<std::mutex> lock(w.mutex);
      w.wake.wait(lock, [&] { return w.stopping || w.generation != seen; });
      if (w.stopping) return;
      seen = w.generation;
      task = w.task;
    }
    try {
      (*task)(t);
    } catch (...) {
      Fail(w);
    }
    std::lock_guard<std::mutex> lock(w.mutex);
    if (--w.running == 0) w.done.notify_one();
  }
}

// Runs task(t) for every thread t, the caller being thread 0, and waits for all; a
// failure of any is thrown here.
void RunOnAll(BatchWorkers& w, const std::function<void(std::size_t)>& task) {
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.task = &task;
    w.running = w.pool.size();
    w.failure = nullptr;
    ++w.generation;
  }
  w.wake.notify_all();
  try {
    task(0);
  } catch (...) {
    Fail(w);
  }
  std::unique_lock<std::mutex> lock(w.mutex);
  w.done.wait(lock, [&] { return w.running == 0; });
  if (w.failure) std::rethrow_exception(w.failure);
}

std::size_t Transform(BatchWorkers& w, LineEngineHandle& engine, RandomSource& random, LineBatch& batch);

void CoordinatorLoop(BatchWorkers& w) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(w.jobMutex);
      w.jobWake.wait(lock, [&] { return w.jobStopping || w.jobPending; });
      if (!w.jobPending) return;
    }
    std::size_t result = 0;
    std::exception_ptr failure;
    try {
      result = Transform(w, *w.engine, *w.random, *w.batch);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(w.jobMutex);
    w.result = result;
    w.jobFailure = failure;
    w.jobPending = false;
    w.jobFinished = true;
    w.jobDone.notify_all();
  }
}

// The cores this process may run on.
std::size_t UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// Waits for a batch in hand, then ends every thread.
void StopWorkers(BatchWorkers& w) {
  {
    std::unique_lock<std::mutex> lock(w.jobMutex);
    w.jobDone.wait(lock, [&] { return !w.jobPending; });
    w.jobStopping = true;
  }
  w.jobWake.notify_all();
  if (w.coordinator.joinable()) w.coordinator.join();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.stopping = true;
  }
  w.wake.notify_all();
  for (std::thread& thread : w.pool) thread.join();
  w.pool.clear();
}

}  // namespace

void BatchWorkersDelete::operator()(BatchWorkers* workers) const {
  StopWorkers(*workers);
  delete workers;
}

void StartBatchWorkers(BatchWorkersHandle& handle, std::size_t threads, std::size_t pieceLength) {
  handle.workers.reset(new BatchWorkers);
  BatchWorkers& w = *handle.workers;
  if (threads == 0) {
    // More threads than cores keep the cores busy when one thread has to wait for its
    // core (beside these, a thread reads and one writes); one core works best alone.
    const std::size_t cores = UsableCores();
    threads = cores <= 1 ? 1 : std::min(kMostThreads, 4 * cores);
  }
  if (pieceLength != 0) w.pieceLength = pieceLength;
  try {
    w.coordinator = StartThread(CoordinatorLoop, std::ref(w));
  } catch (const std::system_error&) {
    handle.workers.reset();  // no threads to be had: one line after another
    return;
  }
  w.buffers.push_back(MakeSweepBuffers());
  for (std::size_t t = 1; t < threads; ++t) {
    w.buffers.push_back(MakeSweepBuffers());
    try {
      w.pool.push_back(StartThread(WorkerLoop, std::ref(w), t));
    } catch (const std::system_error&) {
      w.buffers.pop_back();  // no more threads to be had: work with those there are
      break;
    }
  }
  w.threads = w.pool.size() + 1;
}

std::size_t BatchThreads(const BatchWorkersHandle& handle) { return handle.workers ? handle.workers->threads : 1; }

void StartBatch(BatchWorkersHandle& handle, LineEngineHandle& engine, RandomSource& random, LineBatch& batch) {
  BatchWorkers& w = *handle.workers;
  {
    std::lock_guard<std::mutex> lock(w.jobMutex);
    w.engine = &engine;
    w.random = &random;
    w.batch = &batch;
    w.jobPending = true;
    w.jobFinished = false;
  }
  w.jobWake.notify_one();
}

std::size_t FinishBatch(BatchWorkersHandle& handle) {
  BatchWorkers& w = *handle.workers;
  std::unique_lock<std::mutex> lock(w.jobMutex);
  w.jobDone.wait(lock, [&] { return w.jobFinished; });
  w.jobFinished = false;
  if (w.jobFailure) std::rethrow_exception(std::exchange(w.jobFailure, nullptr));
  return w.result;
}

namespace {

// The lines thread t of `threads` puts together: [first, second), by equal shares of the
// batch's bytes.
std::pair<std::size_t, std::size_t> LinesOfThread(const LineBatch& batch, std::size_t t, std::size_t threads) {
  const std::size_t bytes = batch.starts.back();
  const auto at = [&](std::size_t share) {
    return static_cast<std::size_t>(
        std::lower_bound(batch.starts.begin(), batch.starts.end() - 1, share) - batch.starts.begin());
  };
  return {at(t * bytes / threads), at((t + 1) * bytes / threads)};
}

// Ends a result line that starts at `line` and has its bytes up to `out`: its trailing
// blanks go and CR LF follows; returns the end.
unsigned char* EndResultLine(unsigned char* line, unsigned char* out) {
  while (out > line && out[-1] == kBlank) --out;
  *out++ = kReturn;
  *out++ = kLineFeed;
  return out;
}

// The output of the batch from what the threads put together; returns the first line
// that stops, or the number of lines.
std::size_t CollectOutput(const BatchWorkers& w, LineBatch& batch) {
  for (const Packed& packed : w.packed) {
    if (packed.part.length != 0) batch.output.push_back(packed.part);
    if (packed.failed < batch.LineCount()) return packed.failed;
  }
  return batch.LineCount();
}

// Codes every thread's run, gives each run its first random state (the state before
// them jumped ahead by the draws of the runs before it), then draws them; returns the
// state after all.
std::uint32_t CodeThenDraw(BatchWorkers& w, const std::function<void(std::size_t)>& code,
                           const std::function<void(std::size_t)>& draw, std::uint32_t state) {
  RunOnAll(w, code);
  for (std::size_t t = 0; t < w.threads; ++t) {
    w.firstState[t] = state;
    state = LcgAdvance(state, w.draws[t]);
  }
  RunOnAll(w, draw);
  return state;
}

// Thread t's result lines go together from the start of its first line on; returns
// where the first goes.
unsigned char* BeginPacked(Packed& packed, const LineBatch& batch, unsigned char* text, std::size_t first) {
  packed.part.start = batch.starts[first];
  packed.failed = batch.LineCount();
  return text + packed.part.start;
}

void EndPacked(Packed& packed, const unsigned char* text, const unsigned char* end) {
  packed.part.length = static_cast<std::size_t>(end - (text + packed.part.start));
}

// Lines that are one piece each, the usual case: each thread codes a run of whole lines,
// then draws them and puts their results together in the same pass.
std::size_t TransformShortLines(BatchWorkers& w, LineEngineHandle& engine, RandomSource& random,
                                LineBatch& batch) {
  const std::size_t threads = w.threads;
  auto* text = reinterpret_cast<unsigned char*>(batch.text.data());
  const std::function<void(std::size_t)> code = [&](std::size_t t) {
    const auto [begin, end] = LinesOfThread(batch, t, threads);
    ReserveCodes(w.buffers[t], batch.starts[end] - batch.starts[begin]);
    std::size_t at = 0, draws = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t n = batch.starts[i + 1] - 2 - batch.starts[i];
      if (n == 0) continue;
      draws += CodePiece(engine, w.buffers[t], text + batch.starts[i], n, true, at);
      at += n;
    }
    w.draws[t] = draws;
  };
  // A line's result goes where the results before it end: never past its own bytes, and
  // the draws read only the codes.
  const std::function<void(std::size_t)> draw = [&](std::size_t t) {
    const auto [begin, end] = LinesOfThread(batch, t, threads);
    Packed& packed = w.packed[t];
    unsigned char* out = BeginPacked(packed, batch, text, begin);
    std::size_t at = 0;
    StartDraws(w.buffers[t], w.firstState[t]);
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t n = batch.starts[i + 1] - 2 - batch.starts[i];
      unsigned worst = 0;
      const std::size_t put = n == 0 ? 0 : DrawPiece(engine, w.buffers[t], n, at, out, worst);
      at += n;
      if (worst > 255) {
        packed.failed = i;
        break;
      }
      unsigned char* line = out;
      out = EndResultLine(out, out + put);
      if (i == 0) batch.firstResultBytes = static_cast<std::size_t>(out - line) - 2;
    }
    EndPacked(packed, text, out);
  };
  random.state = CodeThenDraw(w, code, draw, random.state);
  return CollectOutput(w, batch);
}

// Lines of any length: cut into pieces, taken in rounds of a bounded number of bytes,
// then put together line by line.
std::size_t TransformPieces(BatchWorkers& w, LineEngineHandle& engine, RandomSource& random, LineBatch& batch) {
  const std::size_t lines = batch.LineCount();
  auto* text = reinterpret_cast<unsigned char*>(batch.text.data());

  std::vector<Piece>& pieces = w.pieces;
  pieces.clear();
  w.firstPiece.resize(lines + 1);
  for (std::size_t i = 0; i < lines; ++i) {
    w.firstPiece[i] = pieces.size();
    const std::size_t start = batch.starts[i];
    const std::size_t n = batch.starts[i + 1] - 2 - start;
    for (std::size_t from = 0; from < n;) {
      const std::size_t end = NextPieceEnd(engine, text + start, n, from, w.pieceLength);
      Piece piece;
      piece.start = start + from;
      piece.length = end - from;
      piece.lineStart = from == 0 && !(i == 0 && batch.firstGoesOn);
      pieces.push_back(piece);
      from = end;
    }
  }
  w.firstPiece[lines] = pieces.size();

  const std::size_t threads = w.threads;
  w.runStart.resize(threads + 1);
  const std::function<void(std::size_t)> code = [&](std::size_t t) {
    std::size_t at = 0, draws = 0;
    for (std::size_t k = w.runStart[t]; k < w.runStart[t + 1]; ++k) {
      Piece& piece = pieces[k];
      draws += CodePiece(engine, w.buffers[t], text + piece.start, piece.length, piece.lineStart, at);
      at += piece.length;
    }
    w.draws[t] = draws;
  };
  const std::function<void(std::size_t)> draw = [&](std::size_t t) {
    std::size_t at = 0;
    StartDraws(w.buffers[t], w.firstState[t]);
    for (std::size_t k = w.runStart[t]; k < w.runStart[t + 1]; ++k) {
      Piece& piece = pieces[k];
      piece.put = DrawPiece(engine, w.buffers[t], piece.length, at, text + piece.start, piece.worst);
      at += piece.length;
    }
  };

  std::uint32_t state = random.state;
  const std::size_t roundBytes = threads * w.pieceLength;
  for (std::size_t first = 0, last = 0; first < pieces.size(); first = last) {
    std::size_t total = 0;
    last = first;
    do total += pieces[last++].length;
    while (last < pieces.size() && total + pieces[last].length <= roundBytes);
    // Runs of about equal bytes, one per thread.
    std::size_t t = 1, sum = 0;
    w.runStart[0] = first;
    for (std::size_t k = first; k < last; ++k) {
      sum += pieces[k].length;
      while (t < threads && sum * threads >= t * total) w.runStart[t++] = k + 1;
    }
    while (t <= threads) w.runStart[t++] = last;

    state = CodeThenDraw(w, code, draw, state);
  }
  random.state = state;

  // Each thread puts together the result lines of a run of lines, from the first line's
  // start on: a line's pieces one after another, its trailing blanks gone, then CR LF.
  // Every result with its CR LF is at most as long as its line with the two bytes after
  // it, so nothing is overwritten before it is moved.
  const std::function<void(std::size_t)> pack = [&](std::size_t t) {
    const auto [begin, end] = LinesOfThread(batch, t, threads);
    Packed& packed = w.packed[t];
    unsigned char* out = BeginPacked(packed, batch, text, begin);
    for (std::size_t i = begin; i < end; ++i) {
      unsigned char* line = out;
      unsigned worst = 0;
      for (std::size_t k = w.firstPiece[i]; k < w.firstPiece[i + 1]; ++k) {
        const Piece& piece = pieces[k];
        if (piece.put != 0 && out != text + piece.start) std::memmove(out, text + piece.start, piece.put);
        out += piece.put;
        worst |= piece.worst;
      }
      if (worst > 255) {
        packed.failed = i;
        out = line;
        break;
      }
      if (i + 1 < lines || !batch.lastGoesOn) out = EndResultLine(line, out);
      if (i == 0) batch.firstResultBytes = static_cast<std::size_t>(out - line) - (batch.lastGoesOn && lines == 1 ? 0 : 2);
    }
    EndPacked(packed, text, out);
  };
  RunOnAll(w, pack);
  return CollectOutput(w, batch);
}

std::size_t Transform(BatchWorkers& w, LineEngineHandle& engine, RandomSource& random, LineBatch& batch) {
  batch.output.clear();
  w.draws.resize(w.threads);
  w.firstState.resize(w.threads);
  w.packed.resize(w.threads);
  std::size_t longest = 0;
  for (std::size_t i = 0; i < batch.LineCount(); ++i)
    longest = std::max(longest, batch.starts[i + 1] - batch.starts[i] - 2);
  if (longest <= w.pieceLength && !batch.firstGoesOn && !batch.lastGoesOn)
    return TransformShortLines(w, engine, random, batch);
  return TransformPieces(w, engine, random, batch);
}

}  // namespace
