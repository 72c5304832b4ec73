// The line loop of a run: every input line transformed and written, in file order.
#pragma once
#include <cstddef>

#include "engine/engine.h"
#include "filter/shape.h"
#include "io/streams.h"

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
