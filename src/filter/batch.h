// Batches of lines transformed at once on several threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/bytes.h"
#include "engine/engine.h"

// Many lines transformed at once: `text` holds them one after another, each followed by
// two bytes 0 (as a string's end follows its last byte, so that no pattern reads on into
// the next line; they also make room for the CR LF of the result): line i stands at
// starts[i] .. starts[i + 1] - 2. The first line may be the rest of a line whose
// beginning came in an earlier batch, and the last one may go on in a later batch; such
// parts end where a piece may end (NextPieceEnd, LastPieceEnd). Afterwards `output`
// lists the parts of the text that, written in order, give the result lines each
// followed by CR LF, except that the last line, when it goes on, has neither its CR LF
// nor its trailing blanks taken off. FinishBatch returns the index of the first line that
// stops with "Illegal function call" (the output then ends before it, and the random
// state is undefined), or the number of lines.
struct LineBatch {
  Bytes text;
  std::vector<std::size_t> starts = std::vector<std::size_t>(1, 0);
  bool firstGoesOn = false;  // the first line is the rest of a line begun before
  bool lastGoesOn = false;   // the last line goes on in the next batch
  struct Part {
    std::size_t start = 0, length = 0;
  };
  std::vector<Part> output;
  std::size_t firstResultBytes = 0;  // the bytes of the first line's result, without CR LF
  std::size_t LineCount() const { return starts.size() - 1; }
  void Clear() {
    text.clear();
    starts.assign(1, 0);
    firstGoesOn = lastGoesOn = false;
    output.clear();
    firstResultBytes = 0;
  }
  // Ends the line whose bytes were put after the text.
  void EndLine() {
    text.append(2, '\0');
    starts.push_back(text.size());
  }
};

// The threads that transform batches: a coordinating one that takes each batch in turn
// while the caller reads, and the ones it shares the work with. Made once per run.
struct BatchWorkers;
struct BatchWorkersDelete {
  void operator()(BatchWorkers* workers) const;  // waits for a batch still being transformed
};
struct BatchWorkersHandle {
  std::unique_ptr<BatchWorkers, BatchWorkersDelete> workers;
};
// threads: how many transform at once (0: the machine's choice, more than its cores, up
// to a limit); pieceLength: the length pieces aim at (0: the engine's own choice).
void StartBatchWorkers(BatchWorkersHandle& handle, std::size_t threads = 0, std::size_t pieceLength = 0);
// How many threads transform at once (1 when none were started).
std::size_t BatchThreads(const BatchWorkersHandle& handle);

// Starts transforming the batch; the engine, the random source and the batch belong to
// the workers until FinishBatch.
void StartBatch(BatchWorkersHandle& workers, LineEngineHandle& engine, RandomSource& random, LineBatch& batch);
// Waits for the batch started last and returns the first line that stops, or the number
// of lines (a failure of the work, such as running out of memory, is thrown here).
std::size_t FinishBatch(BatchWorkersHandle& workers);
