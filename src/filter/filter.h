// The line loop of a run: every input line transformed and written, in file order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/engine.h"
#include "io/streams.h"

// How the work of FilterLines is shared out.
struct FilterShape {
  std::size_t threads = 0;      // 0: the machine's choice; 1: one line after another, on this thread
  std::size_t batchShare = 0;   // bytes read for each thread before they are transformed together (0: 32 KiB)
  std::size_t pieceLength = 0;  // the length the pieces of a long line aim at (0: 64 KiB)
  // Called on the calling thread between batches with the input's bytes read so far
  // (LineReader::bytesRead); may be empty.
  std::function<void(std::uint64_t bytesRead)> progress;
};

// Reads each line of `input`, transforms it and writes it to `output` until the input
// ends (an input has at least one line). A line holding a code that is no byte stops the
// run with "Illegal function call", the lines before it written and it not. Stop signals
// are looked at between lines (or batches of them). The bytes written and the random
// state are the same whatever the shape.
void FilterLines(LineReader& input, LineWriter& output, LineEngineHandle& engine, RandomSource& random,
                 const FilterShape& shape = {});
