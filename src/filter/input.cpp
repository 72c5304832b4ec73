#include "filter/input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "common/runstop.h"
#include "common/signals.h"
#include "engine/parallel.h"
#include "io/files.h"

namespace {

constexpr unsigned char kCtrlZ = 26;
constexpr unsigned char kLf = 10;
// The most a chunk holds: a line longer than that with no place to cut cannot be read.
constexpr std::size_t kLongestChunk = std::size_t{1} << 30;

// One read of the input's next bytes into `into`: from the spool while it holds bytes not
// read again yet, else from the file, whose end (or failure) is given again after a spool.
ssize_t ReadNext(ChunkInput& in, unsigned char* into, std::size_t want) {
  ChunkInput::Spool& spool = in.spool;
  if (spool.at < spool.length) {
    const auto left = static_cast<std::size_t>(std::min<std::uint64_t>(spool.length - spool.at, want));
    const ssize_t got = ::pread(spool.file.fd, into, left, static_cast<off_t>(spool.at));
    if (got > 0) {
      spool.at += static_cast<std::uint64_t>(got);
    } else if (got == 0) {  // the spool was cut short under the run
      errno = EIO;
      return -1;
    }
    return got;
  }
  if (spool.fileEnded) {
    errno = spool.fileError;
    return spool.fileError != 0 ? -1 : 0;
  }
  const ssize_t got = ::read(in.reader->fd, into, want);
  if (spool.file.fd >= 0 && got <= 0 && !(got < 0 && errno == EINTR)) {
    spool.fileEnded = true;
    spool.fileError = got < 0 ? errno : 0;
  }
  return got;
}

// Adds bytes read from the file to the spool; false (errno set) when it cannot take them.
bool AddToSpool(ChunkInput::Spool& spool, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t put = ::pwrite(spool.file.fd, bytes, count, static_cast<off_t>(spool.length));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    spool.length += static_cast<std::uint64_t>(put);
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

// Ends the input with the run's stop that `stop` raises, kept for the caller.
template <typename Stop>
void EndWithFailure(ChunkInput& in, Stop stop) {
  try {
    stop();
  } catch (...) {
    in.failure = std::current_exception();
  }
  in.ended = true;
}

// Ends the input with the failure of errno.
void FailInput(ChunkInput& in, int error) {
  EndWithFailure(in, [error] { FileError(error); });
}

// Ends the input where the spool cannot take more: "Disk full", in the spool's directory.
// What the pipe gave after it is not kept, so the input ends there also when read again.
void FailSpool(ChunkInput& in, int error) {
  EndWithFailure(in, [&] { RunError("Disk full", in.spool.file.directory, std::strerror(error)); });
  in.spool.failure = in.failure;
}

// Reads the input on into bytes[length .. want), up to its end or a Ctrl-Z (whose bytes
// from there on are never the input's), counting the CRs read into `returns`.
void Fill(ChunkInput& in, std::vector<unsigned char>& bytes, std::size_t& length, std::size_t want,
          std::size_t& returns, const std::function<void()>& between) {
  if (want > kLongestChunk) RunError("Out of string space");
  if (bytes.size() < want) bytes.resize(want);
  while (length < want && !in.ended) {
    const bool spooled = in.spool.at < in.spool.length;
    if (!spooled && in.spool.failure) {
      in.failure = in.spool.failure;
      in.ended = true;
      return;
    }
    const ssize_t got = ReadNext(in, bytes.data() + length, want - length);
    if (got < 0) {
      if (errno == EINTR) {
        between();
        continue;
      }
      FailInput(in, errno);
      return;
    }
    if (got == 0) {
      in.ended = true;
      return;
    }
    const auto count = static_cast<std::size_t>(got);
    in.reader->bytesRead += count;
    in.fileOffset += count;
    in.furthest = std::max(in.furthest, in.fileOffset);
    const ReadBytes read = ScanRead(bytes.data() + length, count);
    if (read.length < count && in.spool.file.fd >= 0 && !spooled) in.spool.fileEnded = true;  // at a Ctrl-Z
    if (in.spool.keeping && !spooled) {  // read on behind what it keeps
      if (!AddToSpool(in.spool, bytes.data() + length, read.length)) {
        FailSpool(in, errno);
        return;
      }
      in.spool.at = in.spool.length;
    }
    length += read.length;
    returns += read.returns;
    if (read.length < count) {
      in.ended = true;
      return;
    }
  }
}

// After a failure to read: the end of the last line whose end is sure, that is, whose CR
// has a byte read after it (`first`: of the first such line).
std::size_t LineEndBeforeFailure(const unsigned char* bytes, std::size_t length, LineState entry, bool first) {
  LineScan scan;
  scan.state = entry;
  std::size_t sure = 0, end = 0;
  while (ScanLine(scan, bytes, length, end)) {
    if (scan.at == length) break;
    sure = scan.at;
    if (first) break;
  }
  return sure;
}

// Starts reading the line again from its first byte, to write it: from the file, or from
// the spool that kept it.
void ReadLineAgain(ChunkInput& in) {
  in.pass = ChunkInput::Pass::kAgain;
  in.againNext = true;
  in.reread = {};
  in.carry.clear();
  in.carryOffset = in.fileOffset = in.lineOffset;
  in.state = in.lineState;
  in.ended = false;
  in.failure = nullptr;  // a failure met in the first reading comes again, or not
  if (in.spool.keeping) {
    in.spool.keeping = false;
    in.spool.at = 0;
    return;
  }
  if (::lseek(in.reader->fd, static_cast<off_t>(in.lineOffset), SEEK_SET) < 0) FailInput(in, errno);
}

// Starts keeping a line that is read twice from a file that cannot be read again: the
// spool then holds bytes[0 .. length), the line's bytes read so far, followed by those it
// held still unread, and reading goes on behind them. False when no spool can be made (the
// line is then held whole) or written (the input then ends with that failure).
bool KeepInSpool(ChunkInput& in, const unsigned char* bytes, std::size_t length) {
  ChunkInput::Spool& spool = in.spool;
  if (!spool.file.Open()) return false;
  std::vector<unsigned char> unread(static_cast<std::size_t>(spool.length - spool.at));
  for (std::size_t got = 0; got < unread.size();) {
    const ssize_t part =
        ::pread(spool.file.fd, unread.data() + got, unread.size() - got, static_cast<off_t>(spool.at + got));
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) {
      FailSpool(in, part < 0 ? errno : EIO);
      return false;
    }
    got += static_cast<std::size_t>(part);
  }
  spool.length = spool.at = 0;
  if (!AddToSpool(spool, bytes, length) || !AddToSpool(spool, unread.data(), unread.size())) {
    FailSpool(in, errno);
    return false;
  }
  spool.at = length;
  spool.keeping = true;
  // What lies past its end is never read; cut off, it gives its room back.
  const int cut = ::ftruncate(spool.file.fd, static_cast<off_t>(spool.length));
  static_cast<void>(cut);
  return true;
}

// The next eight bytes as a number, the first the lowest, on any machine.
std::uint64_t LoadWord(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

void MixWord(std::uint64_t& lane, std::uint64_t word) {
  lane = std::rotl(lane ^ word, 29) * 0x9E3779B97F4A7C15ull;
}

// Mixes the 32 bytes at `block` into the lanes.
void MixBlock(LineDigest& digest, const unsigned char* block) {
  for (int k = 0; k < 4; ++k) MixWord(digest.lanes[k], LoadWord(block + 8 * k));
  digest.count += 32;
}

// Ends the reading: the input changed under it.
void FailChanged(ChunkInput& in) {
  EndWithFailure(in, [] { RunError(kInputChanged, {}, kLineReadAgainDiffers); });
  in.carry.clear();
}

}  // namespace

void AddToDigest(LineDigest& digest, const unsigned char* bytes, std::size_t length) {
  constexpr std::size_t kBlock = sizeof digest.pending;
  const unsigned char* end = bytes + length;
  while (bytes < end) {
    const auto* zero = static_cast<const unsigned char*>(std::memchr(bytes, 0, static_cast<std::size_t>(end - bytes)));
    const unsigned char* runEnd = zero != nullptr ? zero : end;
    // The bytes that wait first, then whole blocks, then the rest waits.
    while (bytes < runEnd) {
      if (digest.held == 0 && static_cast<std::size_t>(runEnd - bytes) >= kBlock) {
        MixBlock(digest, bytes);
        bytes += kBlock;
        continue;
      }
      const std::size_t step = std::min<std::size_t>(kBlock - digest.held, static_cast<std::size_t>(runEnd - bytes));
      std::memcpy(digest.pending + digest.held, bytes, step);
      digest.held += static_cast<unsigned>(step);
      bytes += step;
      if (digest.held == kBlock) {
        MixBlock(digest, digest.pending);
        digest.held = 0;
      }
    }
    bytes = runEnd + (zero != nullptr ? 1 : 0);
  }
}

std::uint64_t DigestValue(const LineDigest& digest) {
  LineDigest last = digest;
  std::fill(last.pending + last.held, last.pending + sizeof last.pending, 0);
  MixBlock(last, last.pending);
  std::uint64_t value = digest.count + digest.held;
  for (const std::uint64_t lane : last.lanes) MixWord(value, lane);
  return value;
}

void StartInput(ChunkInput& in, LineReader& reader, const LineEngineHandle& engine, std::size_t chunkBytes) {
  in.reader = &reader;
  in.engine = &engine;
  in.chunkBytes = std::max<std::size_t>(chunkBytes, 1);
  in.mostLines = std::max<std::size_t>(in.chunkBytes / kBytesPerLine, 1);
  in.mostParts = std::max<std::size_t>(in.chunkBytes / kBytesPerPart, 1);
  in.readBytes = in.chunkBytes;
  in.mostGrowth = std::max<std::size_t>(in.chunkBytes / 8, 1);
  in.mayStop = EngineMayStop(engine);
  struct stat info {};
  const off_t position = ::lseek(reader.fd, 0, SEEK_CUR);
  in.seekable = ::fstat(reader.fd, &info) == 0 && S_ISREG(info.st_mode) && position >= 0;
  in.fileOffset = in.seekable ? static_cast<std::uint64_t>(position) : reader.bytesRead;
  in.furthest = in.fileOffset;
  // The bytes the reader holds already are the first ones.
  const std::size_t held = reader.filled - std::min(reader.next, reader.filled);
  const auto* first = reinterpret_cast<const unsigned char*>(reader.buffer.data()) + reader.next;
  in.carry.assign(first, first + held);
  in.carryOffset = in.fileOffset - held;
  reader.next = reader.filled;
  in.ended = reader.ended;
  const auto end = std::find(in.carry.begin(), in.carry.end(), kCtrlZ);
  if (end != in.carry.end()) {
    in.carry.erase(end, in.carry.end());
    in.ended = true;
  }
  in.state = !reader.inLine          ? LineState::kBetween
             : reader.afterLineFeeds ? LineState::kAfterLineFeed
                                     : LineState::kInLine;
}

bool InputDone(const ChunkInput& in) { return in.ended && in.carry.empty(); }

namespace {

// A run of bytes 0 at the end of bytes[from .. length) of more than one byte becomes a
// single byte 0: the line rules take a run of them as they take one, and none is a line
// byte. Returns how many went.
std::size_t CollapseZeroTail(std::vector<unsigned char>& bytes, std::size_t from, std::size_t& length) {
  std::size_t start = length;
  while (start > from && bytes[start - 1] == 0) --start;
  if (length - start < 2) return 0;
  const std::size_t gone = length - start - 1;
  length = start + 1;
  return gone;
}

// A search for a cut in a long line part that holds bytes 0, as the rules see the part:
// with its bytes 0 left out. It goes on from where it looked before as more is read.
struct ZeroCutSearch {
  std::size_t part = SIZE_MAX;  // where the part looked at begins
  std::size_t looked = 0;       // bytes[part .. looked) looked at
  std::size_t held = 0;         // the bytes other than 0 among them
  int last = -1;                // the last byte other than 0 among them, and where it is
  std::size_t lastAt = 0;
};

// The last place in bytes[part .. length), right after a byte other than 0, where the
// chunk may end (the bytes 0 after it go with the next chunk); 0 when there is none.
std::size_t CutAmongZeros(ZeroCutSearch& z, const LineEngineHandle& engine, const unsigned char* bytes,
                          std::size_t part, std::size_t length, bool lineStart) {
  if (z.part != part) z = ZeroCutSearch{part, part, 0, -1, 0};
  z.looked = std::min(z.looked, length);  // a run of bytes 0 at the end may have become one
  const std::size_t least = std::max<std::size_t>(lineStart ? LeastFirstPiece(engine) : 0, 1);
  std::size_t cut = 0;
  for (std::size_t i = z.looked; i < length; ++i) {
    const unsigned char byte = bytes[i];
    if (byte == 0) continue;
    if (z.last >= 0 && z.held >= least && PieceMayEndBetween(engine, static_cast<unsigned char>(z.last), byte)) {
      cut = z.lastAt + 1;
    }
    z.last = byte;
    z.lastAt = i;
    ++z.held;
  }
  z.looked = length;
  return cut;
}

}  // namespace

void ReadChunk(ChunkInput& in, Chunk& chunk, const std::function<void()>& between) {
  using Pass = ChunkInput::Pass;
  chunk.entry = in.state;
  chunk.usualLength = in.chunkBytes;
  chunk.check = in.pass == Pass::kChecking;
  chunk.checkStart = false;
  chunk.again = in.againNext;
  chunk.reread = in.pass == Pass::kAgain;
  in.againNext = false;
  const std::uint64_t offset = in.carryOffset;

  // The room of a chunk is made once, on this thread: the bytes with room for the CR LF
  // that follows a result, and the parts (with those of the lines' batches).
  std::vector<unsigned char>& bytes = chunk.bytes;
  std::size_t length = in.carry.size();
  const std::size_t room = std::max(length, in.chunkBytes + in.mostLines + 16);
  if (bytes.size() < room) bytes.resize(room);
  const std::size_t partsRoom = in.mostParts + in.mostLines / kLineBatch + 4;
  if (chunk.parts.capacity() < partsRoom) chunk.parts.reserve(partsRoom);
  std::copy(in.carry.begin(), in.carry.end(), bytes.begin());
  in.carry.clear();
  if (in.carry.capacity() > 2 * in.chunkBytes) std::vector<unsigned char>().swap(in.carry);

  LineScan scan;
  scan.state = chunk.entry;
  std::size_t lines = 0;  // as the chunk will list them: each line, and each of a few empty ones
  std::size_t parts = 0;  // each long run of empty lines, and the run of lines before it
  std::size_t grown = 0;  // the bytes the output of the runs of empty lines gains
  std::size_t cut = 0;  // after the last line end found, with a byte after it
  LineState cutState = chunk.entry;
  bool pending = false;    // a line ends at scan.at, the end of the bytes: sure once a byte follows
  bool full = false;       // the chunk takes no more lines
  bool lineRead = false;   // the end of a line read twice was reached
  std::size_t lookedFrom = 0, looked = 0;  // the part of the open line looked at for a cut
  ZeroCutSearch zeroCut;                   // the same, with the bytes 0 left out
  std::size_t want = std::max(length, in.readBytes);
  in.readBytes = in.chunkBytes;
  std::size_t returns = ScanRead(bytes.data(), length).returns;  // the CRs the bytes hold
  // A line end found: the chunk may end there.
  auto lineEnd = [&] {
    cut = scan.at;
    cutState = scan.state;
    // The line read twice ends here, and so does the chunk, in either reading: the chunks
    // of each hold the line alone.
    if (in.pass != Pass::kOnce) full = lineRead = true;
    if (lines >= in.mostLines || parts >= in.mostParts) full = true;
  };
  std::size_t collapsed = 0;  // bytes 0 read but not kept, all before the cut
  for (;;) {
    between();
    Fill(in, bytes, length, want, returns, between);
    if (in.failure) {
      cut = LineEndBeforeFailure(bytes.data(), length, chunk.entry, in.pass == Pass::kChecking);
      cutState = LineState::kAfterReturn;
      lineRead = in.pass == Pass::kChecking && cut > 0;
      break;
    }
    // Mostly the last line end lies close to the end, found looking back, when the bytes
    // cannot hold too many lines.
    if (scan.at == 0 && !in.ended && in.pass == Pass::kOnce && returns < in.mostLines) {
      cut = SureLineEnd(bytes.data(), length, cutState);
      if (cut > 0) break;
    }
    // Short lines: the chunk ends before the CR that would end one line too many, at a line
    // end found looking back from it. Not where many of those CRs end empty lines in long
    // runs: a long run is one part, and the chunk takes more lines than CRs can tell.
    if (scan.at == 0 && in.pass == Pass::kOnce && returns >= in.mostLines) {
      const NthReturn last = FindNthReturn(bytes.data(), length, in.mostLines);
      if (2 * last.afterBreaks < in.mostLines || !MayHoldEmptyRun(bytes.data(), last.at, kLongEmptyRun)) {
        cut = SureLineEnd(bytes.data(), last.at + 1, cutState);
        if (cut > 0) break;
      }
    }
    if (pending && scan.at < length) {
      pending = false;
      lineEnd();
    }
    while (!full) {
      // Each empty line is drawn as CR LF, so a run of CRs alone doubles: a run is read on
      // only as far as the chunk's output may still grow. Other lines are at most
      // in.mostLines, and gain a byte each at most.
      const std::size_t runStart = scan.at;
      const std::size_t runEnd = std::min(length, runStart + (in.mostGrowth - grown));
      if (const std::size_t empty = SkipEmptyLines(scan, bytes.data(), runEnd)) {
        if (empty < kLongEmptyRun) {
          lines += empty;
        } else {
          parts += 2;
        }
        grown += 2 * empty - std::min(2 * empty, scan.at - runStart);
        cut = scan.at;
        cutState = scan.state;
        // A run read up to its bound leaves its last CR: the output has no room for more.
        if (lines >= in.mostLines || parts >= in.mostParts || in.mostGrowth - grown < 2) full = true;
        if (full) break;
      }
      std::size_t end = 0;
      if (!ScanLine(scan, bytes.data(), length, end)) break;
      ++lines;
      if (scan.at == length) {
        pending = true;
        break;
      }
      lineEnd();
    }
    if (full) break;
    if (in.ended) {
      cut = length;
      cutState = scan.state;
      lineRead = in.pass != Pass::kOnce;
      break;
    }
    if (cut > 0) break;
    if (!scan.inPart) {  // a line end waits for the byte after it
      want = length + in.chunkBytes;
      continue;
    }
    // All the bytes are one line's, which goes on: a long line.
    if (scan.partZeros) {
      const std::size_t gone = CollapseZeroTail(bytes, scan.partStart, length);
      collapsed += gone;
      if (gone != 0) scan.at = length;
    }
    if (in.mayStop && in.pass == Pass::kOnce) {
      // The spool starts with the bytes 0 of the line's first bytes already collapsed: read
      // from there, the line begins as many bytes later.
      const bool spooled = !in.seekable && KeepInSpool(in, bytes.data(), length);
      if (in.failure) continue;  // the chunk ends before the line
      if (!in.seekable && !spooled) {  // the line is held whole
        want = length + in.chunkBytes;
        continue;
      }
      in.pass = Pass::kChecking;
      in.lineOffset = offset + (spooled ? collapsed : 0);
      in.lineState = chunk.entry;
      in.checked = {};
      chunk.check = chunk.checkStart = true;
    }
    // A cut where no match can span it, behind the last byte 0 of the line.
    std::size_t from = scan.partStart;
    if (scan.partZeros) {
      const auto* zero = static_cast<const unsigned char*>(memrchr(bytes.data() + from, 0, length - from));
      if (zero != nullptr) from = static_cast<std::size_t>(zero - bytes.data()) + 1;
    }
    if (from != lookedFrom) looked = 0;
    const std::size_t n = length - from;
    const std::size_t at = n < 2 ? 0 : LastPieceEnd(*in.engine, bytes.data() + from, n, !scan.partContinues, looked);
    lookedFrom = from;
    looked = n;
    // Behind the last byte 0 the part may be too short to cut: a cut among its bytes 0, where
    // no match can span it once they are left out, as the rules leave them out.
    const std::size_t among =
        at > 0 || !scan.partZeros
            ? 0
            : CutAmongZeros(zeroCut, *in.engine, bytes.data(), scan.partStart, length, !scan.partContinues);
    if (at > 0 || among > 0) {
      cut = at > 0 ? from + at : among;
      cutState = bytes[cut - 1] == kLf ? LineState::kAfterLineFeed : LineState::kInLine;
      break;
    }
    want = length + in.chunkBytes;  // no place to cut yet: read on
  }

  // The line read the second time ends at lineCut; its chunk takes the LF of a CR LF too.
  const std::size_t lineCut = cut;
  if (in.pass == Pass::kAgain && lineRead && cutState == LineState::kAfterReturn && cut < length &&
      bytes[cut] == kLf) {
    ++cut;
    cutState = LineState::kBetween;
  }
  chunk.length = cut;
  // The bytes after the cut are kept for the next chunk, copied there and back: after a
  // chunk far shorter than usual (short lines, runs of CRs alone), the next one reads
  // about as many bytes as this one took (not after a line read again, whose end cut it).
  if (cut > 0 && cut < in.chunkBytes / 2 && !chunk.reread) in.readBytes = cut + cut / 2;
  if (!in.failure) {
    in.carry.assign(bytes.begin() + static_cast<std::ptrdiff_t>(cut),
                    bytes.begin() + static_cast<std::ptrdiff_t>(length));
  }
  in.carryOffset = offset + cut + collapsed;
  in.state = cutState;
  if (chunk.check) AddToDigest(in.checked, bytes.data(), cut);
  if (chunk.reread) AddToDigest(in.reread, bytes.data(), lineCut);
  const std::uint64_t reached = offset + lineCut + collapsed;
  if (in.pass == Pass::kChecking && lineRead) {
    in.lineEnd = reached;
    ReadLineAgain(in);
  } else if (in.pass == Pass::kAgain && !in.failure && (lineRead || reached >= in.lineEnd)) {
    // The line read again must end where it ended the first time, with the same bytes.
    in.pass = Pass::kOnce;
    if (!lineRead || reached != in.lineEnd || DigestValue(in.reread) != DigestValue(in.checked)) FailChanged(in);
  }
  chunk.endsInput = in.ended && in.carry.empty() && !in.failure;
}

void EndInput(ChunkInput& in) {
  LineReader& reader = *in.reader;
  reader.next = reader.filled = 0;
  reader.ended = true;
  reader.inLine = reader.afterLineFeeds = false;
}
