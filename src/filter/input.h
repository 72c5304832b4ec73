// The input of the line loop, read on the calling thread in chunks: each chunk ends after
// the last line that ends in it, or, in a line longer than a chunk, at a place where no
// match can span the cut (the cutter finds where). When a line may stop the run, a line
// longer than a chunk is read twice: once to learn whether it stops, once to write it (the
// source reads it again).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/engine.h"
#include "filter/chunk.h"
#include "filter/cutter.h"
#include "io/linescan.h"
#include "io/source.h"
#include "io/streams.h"

struct ChunkInput {
  InputSource source;
  const LineEngineHandle* engine = nullptr;
  std::size_t chunkBytes = 0;  // the bytes read for a chunk (more when no cut lies within them)
  CutLimits limits;
  std::size_t readBytes = 0;  // the bytes read for the next chunk: after short lines, about what it took
  bool mayStop = false;       // a line can stop the run: it is never written in part

  std::vector<unsigned char> carry;       // the bytes read after the last chunk's end
  std::uint64_t carryOffset = 0;          // where carry[0] stands in the file
  LineState state = LineState::kBetween;  // the state carry[0] is read in
  bool againNext = false;                 // the next chunk is the first of a line read again
};

// Takes over the reader: the bytes it holds already come first.
void StartInput(ChunkInput& input, LineReader& reader, const LineEngineHandle& engine, std::size_t chunkBytes);

// True when no chunk is left to read.
bool InputDone(const ChunkInput& input);

// Reads the next chunk into `chunk` (its bytes, length, entry state and flags), calling
// `between` before every read of the file: there the caller writes what is ready and ends
// the run for a stop signal where it may (a long line is read in many reads). A failure
// to read ends the input: the chunk then ends after the last line whose end was read, and
// the failure is kept in input.source.failure. A run of bytes 0 inside a line keeps one
// byte of the chunk's room, however long it is. The chunks of a line read the second time
// hold that line alone; where it is not the line the first reading checked (the file
// changed meanwhile), the input ends with the stop kInputChanged.
void ReadChunk(ChunkInput& input, Chunk& chunk, const std::function<void()>& between);

// Leaves the reader at the end of its file.
void EndInput(ChunkInput& input);
