// Where the chunks go in the output: placed in order as they are taken for writing, each
// from the end of the one before, with the blanks a line holds back across a cut.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "filter/chunk.h"
#include "io/streams.h"

// What the output holds so far, with the chunks placed.
struct Written {
  std::size_t heldBlanks = 0;       // the trailing blanks of a line that goes on, not yet written
  bool atLineEnd = true;            // the output ends on a whole line
  std::uint64_t lineEndLength = 0;  // the output's length at the end of its last whole line
  std::size_t linesBegun = 0;       // the lines the input has begun
  std::uint64_t length = 0;         // where the next chunk goes, from where the line loop began
  bool ended = false;               // a chunk stopped the run: nothing after it is written
};

// Where a chunk taken for writing puts its output: `blanks` held back from the chunk
// before, then its bytes, from `at` on (counted from where the line loop began to write).
struct Placement {
  bool write = false;
  bool stops = false;          // the run ends with "Illegal function call" once it is written
  std::uint64_t stopLine = 0;  // with stops: the number of the input line that stops it (from 1)
  std::uint64_t at = 0;
  std::size_t blanks = 0;
};

// Places the next chunk, drawn: what it writes and where, and what the output then holds.
// A line that goes on in the next chunk is written up to its trailing blanks, which are
// held back: written when something other than blanks follows in the line's result,
// dropped when it ends.
Placement PlaceChunk(const Chunk& chunk, Written& written);

// An output that any thread writes at places (a regular file, with workers beside the
// calling thread), or, when not active, the calling thread writes in order. Begun before
// the threads and ended after them: the writer then goes on from the end of what was
// placed.
struct PlacedOutput {
  // Written at places by any thread (a write at a place uses nothing of the writer's but
  // its file), or in order by the calling thread alone.
  LineWriter& output;
  // Set before the threads start, and by End after they have ended.
  bool active = false;
  std::uint64_t base = 0;                           // where the line loop began to write (at places)
  std::atomic<bool> failed{false};                  // a write failed: the output is not whole
  std::atomic<std::uint64_t> failedAt{UINT64_MAX};  // the first place whose write failed

  // Writes at places when the output allows it and `wanted`.
  PlacedOutput(LineWriter& out, bool wanted);
  // A write failed at `at` (from base on); from any thread.
  void Failed(std::uint64_t at);
  // The writer goes on from `placed`, the end of what was placed (from base on); once every
  // thread has ended. After a failed write the output ends where that write went, with
  // nothing written after it. Once only: after that it does nothing.
  void End(std::uint64_t placed);
};
