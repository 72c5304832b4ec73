// The input of the line loop as a source of bytes: the reader's file read on, after the
// bytes its buffer held; and a stretch of it, a long line that may stop the run, read a
// second time from its first byte: again from the file where it can be read again, else
// from a spool that kept the stretch's bytes the first time. The second reading must give
// the bytes of the first, as their digests tell.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "io/digest.h"
#include "io/linescan.h"
#include "io/spool.h"
#include "io/streams.h"

// The reason given for an input whose long line read twice is not the same the second time.
inline constexpr const char* kLineReadAgainDiffers = "changed while it was read: a long line differs the second time";

struct InputSource {
  LineReader* reader = nullptr;
  LineScanner scanner;         // the rules its bytes are read by (decided by the first line
                               // end read, when the reader asks for that)
  bool seekable = false;       // the file can be read again from an earlier place
  std::uint64_t offset = 0;    // where the next byte read from the file stands
  std::uint64_t furthest = 0;  // the bytes of the file read so far
  bool ended = false;          // nothing more comes from the file
  std::exception_ptr failure;  // the failure to read that ended it

  // The stretch read twice: from `start`, read in `startState`, to `end` (known once the
  // first reading has ended).
  enum class Reading : std::uint8_t { kOnce, kFirst, kSecond } reading = Reading::kOnce;
  std::uint64_t start = 0;
  LineState startState = LineState::kBetween;
  std::uint64_t end = 0;
  LineDigest first, second;  // of the stretch's bytes, in each reading
  Spool spool;
};

// Takes over the reader: `held` becomes the bytes its buffer still holds, which come
// before those read from then on. Returns where held[0] stands in the file.
std::uint64_t StartSource(InputSource& source, LineReader& reader, std::vector<unsigned char>& held);

// Reads on into bytes[length .. want) (bytes has room for them), up to the input's end or a
// Ctrl-Z (whose bytes from there on are never the input's), adding the bytes that can end a
// line to `returns` (as ScanRead counts them); `between` is called when a signal
// interrupts a read. A failure to read ends the input; the failure is kept.
void ReadSource(InputSource& source, std::vector<unsigned char>& bytes, std::size_t& length, std::size_t want,
                std::size_t& returns, const std::function<void()>& between);

// Begins the first reading of a stretch at `start`, read in `state`: bytes[0 .. length)
// are its bytes read so far, without `leftOut` bytes of the file among them (runs of bytes
// 0 taken as one). From a file that cannot be read again they are kept in the spool, and
// so is what is read from then on. kNoSpool, where no spool can be made, leaves the input
// read once: the stretch is then held whole; kFailed ends the input with the failure.
Kept BeginFirstReading(InputSource& source, std::uint64_t start, LineState state, const unsigned char* bytes,
                       std::size_t length, std::uint64_t leftOut);

// The bytes of the stretch taken next in the reading under way, for its digest.
void AddToReading(InputSource& source, const unsigned char* bytes, std::size_t length);

// Ends the first reading where the stretch ends, at `end`, and reads it again from its
// start: the input goes on from source.start in source.startState.
void BeginSecondReading(InputSource& source, std::uint64_t end);

// Ends the second reading at `end`, where it found the stretch to end (`found`) or went
// past the end of the first without finding it. False, and the input ends with the stop
// "Input file changed", when it is not the stretch the first reading gave.
bool EndSecondReading(InputSource& source, std::uint64_t end, bool found);

// Leaves the reader at the end of its file.
void EndSource(InputSource& source);
