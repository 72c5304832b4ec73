#include "filter/filter.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/runstop.h"
#include "common/signals.h"
#include "engine/pieces.h"
#include "filter/batch.h"
#include "filter/threads.h"

namespace {

// Bytes of lines read before they are transformed together, for each thread.
constexpr std::size_t kBatchShare = 32 * 1024;

// Takes the trailing blanks off the end of the batch's output; returns how many.
std::size_t TakeTrailingBlanks(LineBatch& batch) {
  std::size_t count = 0;
  while (!batch.output.empty()) {
    LineBatch::Part& part = batch.output.back();
    const char* bytes = batch.text.data() + part.start;
    while (part.length > 0 && bytes[part.length - 1] == kBlank) {
      --part.length;
      ++count;
    }
    if (part.length != 0) break;
    batch.output.pop_back();
  }
  return count;
}

void WriteBlanks(LineWriter& output, std::size_t count) {
  static const Bytes blanks(256, kBlank);
  for (; count > 0; count -= std::min(count, blanks.size()))
    WriteText(output, blanks.data(), std::min(count, blanks.size()));
}

// Writes the result lines of a transformed batch. A line that goes on into the next
// batch is written up to its trailing blanks, which are held back: they are written when
// something other than blanks follows in the line's result, and dropped when it ends.
void WriteBatch(LineWriter& output, LineBatch& batch, std::size_t& heldBlanks) {
  const bool inside = batch.firstGoesOn && batch.lastGoesOn && batch.LineCount() == 1;
  const std::size_t trailing = batch.lastGoesOn ? TakeTrailingBlanks(batch) : 0;
  if (batch.firstGoesOn && heldBlanks > 0) {
    if (inside ? batch.firstResultBytes > trailing : batch.firstResultBytes > 0) {
      WriteBlanks(output, heldBlanks);
      heldBlanks = 0;
    } else if (!inside) {
      heldBlanks = 0;  // the line ended in blanks
    }
  }
  for (const LineBatch::Part& part : batch.output) WriteText(output, batch.text.data() + part.start, part.length);
  heldBlanks += trailing;
}

// Writes batches on a thread of its own, one at a time, in the order handed over.
struct BatchWriter {
  LineWriter& output;
  std::size_t heldBlanks = 0;
  std::mutex mutex;
  std::condition_variable wake, done;
  LineBatch* batch = nullptr;  // handed over, not yet written
  bool stopping = false;
  std::exception_ptr failure;  // once a write fails, nothing more is written
  std::thread thread;

  explicit BatchWriter(LineWriter& out) : output(out), thread(StartThread([this] { Loop(); })) {}
  ~BatchWriter() {  // a batch handed over is written first
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  void Loop() {
    for (;;) {
      LineBatch* next;
      bool failed;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stopping || batch != nullptr; });
        if (batch == nullptr) return;
        next = batch;
        failed = failure != nullptr;
      }
      std::exception_ptr error;
      if (!failed) {
        try {
          WriteBatch(output, *next, heldBlanks);
        } catch (...) {
          error = std::current_exception();
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (error) failure = error;
        batch = nullptr;
      }
      done.notify_one();
    }
  }
  void Start(LineBatch& next) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      batch = &next;
    }
    wake.notify_one();
  }
  // Waits until the batch handed over is written; a failure to write is thrown here.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return batch == nullptr; });
    if (failure) std::rethrow_exception(failure);
  }
};

}  // namespace

// With several threads, one batch of lines is transformed while a thread writes the
// batch before it and this one reads the batch after it. A long line is read and
// transformed in parts, cut where no match can span the cut, unless a line can stop the
// run (the stopping line must not be written at all).
void FilterLines(LineReader& input, LineWriter& output, LineEngineHandle& engine, RandomSource& random,
                 const FilterShape& shape) {
  LineBatch batches[3];  // made before the threads, which end first (they may hold one)
  BatchWorkersHandle workers;
  std::optional<BatchWriter> writer;
  if (!EnginePlain(engine) && shape.threads != 1) StartBatchWorkers(workers, shape.threads, shape.pieceLength);
  if (BatchThreads(workers) > 1) {
    try {
      writer.emplace(output);
    } catch (const std::system_error&) {
      // no thread to be had for writing: one line after another
    }
  }
  if (!writer) {
    Bytes line;
    std::uint64_t reported = 0;
    do {
      CheckStopSignal();
      if (shape.progress && input.bytesRead != reported) shape.progress(reported = input.bytesRead);
      ReadLine(input, line);
      TransformLineInPlace(engine, random, line);
      WriteLine(output, line);
    } while (!AtEnd(input));
    return;
  }
  const std::size_t batchBytes = BatchThreads(workers) * (shape.batchShare ? shape.batchShare : kBatchShare);
  const bool partLines = !EngineMayStop(engine);
  LineBatch* done = &batches[0];  // being transformed
  LineBatch* next = &batches[1];  // being read meanwhile
  LineBatch* free = &batches[2];  // being written meanwhile, then read into
  // A failure to read is held back until the lines read before it are written.
  std::exception_ptr readFailure;
  bool first = true;
  bool goesOn = false;  // the last line read goes on; `rest` holds its bytes not yet taken
  Bytes rest;
  auto read = [&](LineBatch& batch) {
    batch.Clear();
    batch.text.reserve(batchBytes + 4096);  // a batch ends with the line that passes its size
    if (readFailure) return;
    try {
      if (goesOn) {
        batch.text.assign(rest);
        batch.firstGoesOn = true;
      } else if (!first && AtEnd(input)) {
        return;
      }
      first = false;
      std::size_t looked = 0;  // the line's bytes before this hold no place to cut
      for (std::size_t bytes = batchBytes;; bytes = batch.text.size() + batchBytes) {
        // A line is cut only when it would make the batch twice as long as it should be.
        goesOn = ReadLinesAppend(input, batch.text, batch.starts, bytes, partLines ? 2 * bytes : SIZE_MAX);
        if (!goesOn) return;
        // The batch takes the line as far as the last place where a piece may end.
        const std::size_t start = batch.starts.back();
        const std::size_t length = batch.text.size() - start;
        const bool lineStart = !(batch.firstGoesOn && batch.LineCount() == 0);
        const std::size_t end =
            LastPieceEnd(engine, reinterpret_cast<unsigned char*>(batch.text.data()) + start, length, lineStart,
                         looked);
        looked = length;
        if (end == 0) continue;  // no such place yet: read on
        rest.assign(batch.text, start + end);
        batch.text.resize(start + end);
        batch.EndLine();
        batch.lastGoesOn = true;
        return;
      }
    } catch (...) {
      readFailure = std::current_exception();
    }
  };
  CheckStopSignal();
  read(*done);
  if (done->LineCount() == 0) std::rethrow_exception(readFailure);
  StartBatch(workers, engine, random, *done);
  for (;;) {
    read(*next);
    if (shape.progress) shape.progress(input.bytesRead);
    const std::size_t failed = FinishBatch(workers);
    writer->Wait();  // `free` is written out
    const bool stops = failed < done->LineCount();
    if (!stops && next->LineCount() != 0) StartBatch(workers, engine, random, *next);
    // A stop signal ends the run here, where the output ends on a whole line.
    if (!done->firstGoesOn) CheckStopSignal();
    writer->Start(*done);
    if (stops || next->LineCount() == 0) {
      writer->Wait();
      if (stops) RunError("Illegal function call");
      if (readFailure) std::rethrow_exception(readFailure);
      return;
    }
    // The batch written becomes the one read next.
    LineBatch* written = done;
    done = next;
    next = free;
    free = written;
  }
}
