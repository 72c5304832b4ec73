// The input of the line loop, read on the calling thread in chunks: each chunk ends after
// the last line that ends in it, or, in a line longer than a chunk, at a place where no
// match can span the cut. When a line may stop the run, a line longer than a chunk is
// read twice: once to learn whether it stops, once to write it. From a file that cannot
// be read again (a pipe), its bytes are kept in a scratch file the first time and read
// from there the second; only where no scratch file can be made is the line held whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "engine/engine.h"
#include "filter/chunk.h"
#include "filter/linescan.h"
#include "io/files.h"
#include "io/streams.h"

// The reason given for an input whose long line read twice is not the same the second time.
inline constexpr const char* kLineReadAgainDiffers = "changed while it was read: a long line differs the second time";

// A hash of bytes given in pieces, the same however they are cut, bytes 0 left out (a line
// holds none, and how many of a run are kept depends on where the reads cut it). Blocks of
// 32 bytes are mixed into four lanes, one word each, which the processor mixes side by side.
struct LineDigest {
  std::uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                            0x082EFA98EC4E6C89ull};
  unsigned char pending[32] = {};  // the last bytes given, not yet mixed in: `held` of them
  unsigned held = 0;
  std::uint64_t count = 0;  // the bytes mixed in
};
void AddToDigest(LineDigest& digest, const unsigned char* bytes, std::size_t length);
std::uint64_t DigestValue(const LineDigest& digest);

struct ChunkInput {
  LineReader* reader = nullptr;
  const LineEngineHandle* engine = nullptr;
  std::size_t chunkBytes = 0;  // the bytes read for a chunk (more when no cut lies within them)
  std::size_t mostLines = 0;   // the lines a chunk takes at most, counted as its list holds them
  std::size_t mostParts = 0;   // the parts a chunk takes at most
  std::size_t readBytes = 0;   // the bytes read for the next chunk: after short lines, about what it took
  std::size_t mostGrowth = 0;  // the bytes runs of empty lines may gain in a chunk: each CR alone its LF
  bool mayStop = false;        // a line can stop the run: it is never written in part
  bool seekable = false;       // the file can be read again from an earlier place

  std::vector<unsigned char> carry;  // the bytes read after the last chunk's end
  std::uint64_t carryOffset = 0;     // where carry[0] stands in the file
  LineState state = LineState::kBetween;  // the state carry[0] is read in
  std::uint64_t fileOffset = 0;      // where the next byte read from the file stands
  bool ended = false;                // nothing more comes from the file
  std::exception_ptr failure;        // the failure to read that ended it
  std::uint64_t furthest = 0;        // the bytes of the file read so far

  // A long line read twice: from lineOffset in lineState, to lineEnd.
  enum class Pass { kOnce, kChecking, kAgain } pass = Pass::kOnce;
  std::uint64_t lineOffset = 0;
  LineState lineState = LineState::kBetween;
  std::uint64_t lineEnd = 0;
  bool againNext = false;  // the next chunk is the first of the line read again
  // The line's bytes in each reading: the second must find what the first checked.
  LineDigest checked, reread;

  // The bytes of a line read twice from a file that cannot be read again, from the line's
  // first byte on: the bytes in it not read again yet come before those of the file.
  struct Spool {
    UnnamedFile file;
    std::uint64_t length = 0;  // the bytes it holds
    std::uint64_t at = 0;      // where the next read from it begins
    bool keeping = false;      // the bytes read from the file are added to it
    // How the file ended, if it has: given again once the spool is read; so is the failure
    // of a spool that could not take what was read.
    bool fileEnded = false;
    int fileError = 0;
    std::exception_ptr failure;
  } spool;
};

// Takes over the reader: the bytes it holds already come first.
void StartInput(ChunkInput& input, LineReader& reader, const LineEngineHandle& engine, std::size_t chunkBytes);

// True when no chunk is left to read.
bool InputDone(const ChunkInput& input);

// Reads the next chunk into `chunk` (its bytes, length, entry state and flags), calling
// `between` before every read of the file: there the caller writes what is ready and ends
// the run for a stop signal where it may (a long line is read in many reads). A failure
// to read ends the input: the chunk then ends after the last line whose end was read, and
// the failure is kept in input.failure. A run of bytes 0 inside a line keeps one byte of
// the chunk's room, however long it is. The chunks of a line read the second time hold
// that line alone; where it is not the line the first reading checked (the file changed
// meanwhile), the input ends with the stop kInputChanged.
void ReadChunk(ChunkInput& input, Chunk& chunk, const std::function<void()>& between);

// Leaves the reader at the end of its file.
void EndInput(ChunkInput& input);
