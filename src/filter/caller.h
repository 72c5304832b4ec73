// The calling thread's part of the line loop: it reads the chunks, writes, and waits for
// the last writes, coding and drawing too where fewer threads run beside it than transform.
#pragma once
#include <cstdint>
#include <functional>

#include "filter/input.h"
#include "filter/pipeline.h"

// Runs the calling thread's tasks until every chunk of the input is read and written.
// `progress` (may be empty) is called after each chunk read with the bytes read so far,
// and again while the last chunks are coded and written (after each task and at every
// look at the clock), with the whole input's bytes.
// A stop signal ends the run where the output ends on a whole line; a failed task of
// another thread ends it with that failure.
void RunCallingThread(Pipeline& p, ChunkInput& in, LineWriter& output,
                      const std::function<void(std::uint64_t bytesRead)>& progress);
