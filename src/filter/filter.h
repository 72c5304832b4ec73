// The line loop of a run: every input line transformed and written, in file order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/engine.h"
#include "io/streams.h"

// How the work of FilterLines is shared out among threads, in chunks of what size. Every
// shape gives the same bytes; which kernels the engine runs is its EngineVariant.
struct FilterShape {
  std::size_t threads = 0;     // threads that transform: 0, one per usable core; 1, the calling thread alone
  std::size_t chunkBytes = 0;  // bytes read for a chunk (0: chosen from the threads, so that memory stays small)
  // The cores the run may keep busy (0: those it may use). Threads that would keep every
  // one of them busy include the calling thread, which then transforms beside its reading
  // and writing; fewer leave it a core of its own for them.
  std::size_t cores = 0;
  // Called on the calling thread after each chunk read, with the input's bytes read so
  // far; may be empty.
  std::function<void(std::uint64_t bytesRead)> progress;
};

// Reads each line of `input`, transforms it and writes it to `output` until the input
// ends ("Input past end of file" when it holds no line). A line holding a code that is no
// byte stops the run with "Illegal function call", the lines before it written and it not,
// not even in part. A failure to read is reported after the lines read before it are
// written. A stop signal ends the run where the output ends on a whole line (at once
// while the workers are waited for). The bytes written and the random state are the same
// whatever the shape.
void FilterLines(LineReader& input, LineWriter& output, LineEngineHandle& engine, RandomSource& random,
                 const FilterShape& shape = {});

// How many threads transform with this shape.
std::size_t FilterThreads(const FilterShape& shape);

// The bytes of a chunk with this shape.
std::size_t FilterChunkBytes(const FilterShape& shape);
