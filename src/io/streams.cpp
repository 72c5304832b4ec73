#include "io/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/runstop.h"
#include "common/signals.h"
#include "io/files.h"

namespace {

constexpr char kEndOfText = 26;

void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// True when the buffer holds an unread byte; refills it from the file when used up.
// False at the physical end of the file. A stop signal ends the run here, also when a read
// waits or when a long run of bytes that no line keeps (bytes 0) is read.
bool Fill(LineReader& reader) {
  if (reader.next < reader.filled) return true;
  reader.next = reader.filled = 0;
  for (;;) {
    CheckStopSignal();
    ssize_t got = ::read(reader.fd, reader.buffer.data(), kStreamBlock);
    if (got > 0) {
      reader.filled = static_cast<std::size_t>(got);
      reader.bytesRead += static_cast<std::uint64_t>(got);
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) FileError(errno);
  }
}

// The first byte in [p, end) that needs a decision of its own (0, CR, 26, and LF when
// `lineFeeds`), or end.
template <bool lineFeeds>
const char* FindSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i lf = _mm_set1_epi8(lineFeeds ? kLineFeed : 0);
  const __m128i cr = _mm_set1_epi8(kReturn);
  const __m128i eot = _mm_set1_epi8(kEndOfText);
  while (end - p >= 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, zero), _mm_cmpeq_epi8(block, lf)),
        _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, eot)));
    int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    char c = *p;
    if (c == 0 || (lineFeeds && c == kLineFeed) || c == kReturn || c == kEndOfText) return p;
  }
  return end;
}

// Makes room for `more` bytes in the line. A line never holds more bytes than the file
// has left, so a long line grows to that size at once instead of doubling past it.
void Reserve(LineReader& reader, Bytes& line, std::size_t more) {
  constexpr std::size_t kLongLine = 1 << 20;
  std::size_t needed = line.size() + more;
  std::size_t target = std::max(line.capacity() * 2, needed);
  struct stat info {};
  if (target >= kLongLine && ::fstat(reader.fd, &info) == 0 && S_ISREG(info.st_mode)) {
    off_t position = ::lseek(reader.fd, 0, SEEK_CUR);
    if (position >= 0 && info.st_size >= position) {
      std::size_t rest = static_cast<std::size_t>(info.st_size - position) +
                         (reader.filled - reader.next);
      // Two bytes to spare, for what a caller may put after the line.
      target = std::max(std::min(target, line.size() + rest + 2), needed);
    }
  }
  try {
    // A fresh string takes exactly the size asked for; reserve() would round it up.
    Bytes grown;
    grown.reserve(target);
    grown.append(line);
    line.swap(grown);
  } catch (const std::bad_alloc&) {
    RunError("Out of string space");
  } catch (const std::length_error&) {
    RunError("Out of string space");
  }
}

void Append(LineReader& reader, Bytes& line, const char* bytes, std::size_t count) {
  if (count == 0) return;
  if (line.size() + count > line.capacity()) Reserve(reader, line, count);
  line.append(bytes, count);
}

// Hands all bytes to the file; a file that takes fewer ends the run.
void WriteAll(LineWriter& writer, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t put = ::write(writer.fd, bytes, count);
    if (put < 0 && errno == EINTR) {
      CheckStopSignal();  // a write to a pipe whose reader stalls ends with the run
      continue;
    }
    if (put <= 0) {
      writer.failed = true;
      RunError("Disk full", writer.name, put < 0 ? std::strerror(errno) : std::string());
    }
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
}

void Flush(LineWriter& writer) {
  std::size_t count = writer.filled;
  writer.filled = 0;
  WriteAll(writer, writer.buffer.data(), count);
}

// Closes the file and removes a new file that was not renamed: an old file keeps its
// content. Returns the new file's name when it is left, because it cannot be removed.
std::string Abandon(LineWriter& writer) {
  CloseQuietly(writer.fd);
  std::string left;
  if (!writer.temporary.empty() && ::unlink(writer.temporary.c_str()) != 0 && errno != ENOENT) {
    left = writer.temporary;
  }
  writer.temporary.clear();
  return left;
}

// The same for a run that `stop` ends: a new file that is left is named in its note, whole
// or not.
void Abandon(LineWriter& writer, RunStop& stop, bool whole) {
  const std::string left = Abandon(writer);
  if (left.empty()) return;
  stop.note = Bytes(whole ? "the complete" : "an incomplete") + " new output is left as " + ShownText({left, left});
}

}  // namespace

LineReader::LineReader(LineReader&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      buffer(std::move(other.buffer)),
      next(std::exchange(other.next, 0)),
      filled(std::exchange(other.filled, 0)),
      lookAhead(std::exchange(other.lookAhead, -1)),
      ended(std::exchange(other.ended, false)),
      inLine(std::exchange(other.inLine, false)),
      afterLineFeeds(std::exchange(other.afterLineFeeds, false)),
      bytesRead(std::exchange(other.bytesRead, 0)),
      device(other.device),
      inode(other.inode),
      lineEnds(other.lineEnds),
      noted(std::exchange(other.noted, false)),
      notedSize(other.notedSize),
      notedSeconds(other.notedSeconds),
      notedNanoseconds(other.notedNanoseconds) {}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    CloseQuietly(fd);
    fd = std::exchange(other.fd, -1);
    buffer = std::move(other.buffer);
    next = std::exchange(other.next, 0);
    filled = std::exchange(other.filled, 0);
    lookAhead = std::exchange(other.lookAhead, -1);
    ended = std::exchange(other.ended, false);
    inLine = std::exchange(other.inLine, false);
    afterLineFeeds = std::exchange(other.afterLineFeeds, false);
    bytesRead = std::exchange(other.bytesRead, 0);
    device = other.device;
    inode = other.inode;
    lineEnds = other.lineEnds;
    noted = std::exchange(other.noted, false);
    notedSize = other.notedSize;
    notedSeconds = other.notedSeconds;
    notedNanoseconds = other.notedNanoseconds;
  }
  return *this;
}

LineReader::~LineReader() { CloseQuietly(fd); }

LineWriter::LineWriter(LineWriter&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      buffer(std::move(other.buffer)),
      filled(std::exchange(other.filled, 0)),
      path(std::move(other.path)),
      temporary(std::exchange(other.temporary, std::string())),
      name(std::move(other.name)),
      failed(std::exchange(other.failed, false)),
      inOrder(std::exchange(other.inOrder, false)),
      length(std::exchange(other.length, 0)) {}

LineWriter& LineWriter::operator=(LineWriter&& other) noexcept {
  if (this != &other) {
    Abandon(*this);
    fd = std::exchange(other.fd, -1);
    buffer = std::move(other.buffer);
    filled = std::exchange(other.filled, 0);
    path = std::move(other.path);
    temporary = std::exchange(other.temporary, std::string());
    name = std::move(other.name);
    failed = std::exchange(other.failed, false);
    inOrder = std::exchange(other.inOrder, false);
    length = std::exchange(other.length, 0);
  }
  return *this;
}

LineWriter::~LineWriter() { Abandon(*this); }

Bytes ReadLine(LineReader& reader) {
  Bytes line;
  ReadLine(reader, line);
  return line;
}

// A byte given back (the one after a line-end CR) stays in the buffer: `next` steps back
// over it, which is always possible because it was taken from the buffer just before.
void ReadLine(LineReader& reader, Bytes& line) {
  line.clear();
  ReadLineAppend(reader, line);
}

void ReadLineAppend(LineReader& reader, Bytes& line) { ReadLinePart(reader, line, SIZE_MAX); }

bool ReadLinePart(LineReader& reader, Bytes& line, std::size_t most) {
  if (!reader.inLine) {
    if (reader.ended || !Fill(reader) || reader.buffer[reader.next] == kEndOfText) {
      reader.ended = true;
      RunError("Input past end of file");
    }
    reader.afterLineFeeds = false;
    reader.inLine = true;
  }
  auto lineEnds = [&reader](bool ended) {
    reader.ended = reader.ended || ended;
    reader.inLine = reader.afterLineFeeds = false;
    return true;
  };
  // Every LF within a line belongs to it (the one after a line-end CR is taken with the
  // CR); a CR directly after an LF stays in the line as well, one CR only.
  std::size_t room = most;
  for (;;) {
    if (room == 0) return false;
    if (!Fill(reader)) return lineEnds(true);
    const char* start = reader.buffer.data() + reader.next;
    const char* end = reader.buffer.data() + reader.filled;
    if (static_cast<std::size_t>(end - start) > room) end = start + room;
    const char* stop = FindSpecial<false>(start, end);
    if (stop != start) {
      Append(reader, line, start, static_cast<std::size_t>(stop - start));
      room -= static_cast<std::size_t>(stop - start);
      reader.afterLineFeeds = stop[-1] == kLineFeed;
    }
    reader.next = static_cast<std::size_t>(stop - reader.buffer.data());
    if (stop == end) continue;
    char c = *stop;
    ++reader.next;
    if (c == 0) {
      reader.afterLineFeeds = false;  // a byte 0 breaks a run of LFs
      continue;
    }
    if (c == kEndOfText) return lineEnds(true);
    if (reader.afterLineFeeds) {
      Append(reader, line, stop, 1);
      --room;
      reader.afterLineFeeds = false;
      continue;
    }
    // A CR ends the line; an LF right after it belongs to the line end.
    if (!Fill(reader)) return lineEnds(true);
    char after = reader.buffer[reader.next];
    if (after == kLineFeed) {
      ++reader.next;
    } else if (after == kEndOfText) {
      ++reader.next;
      return lineEnds(true);
    }
    return lineEnds(false);
  }
}

void ReadRulesLine(LineReader& reader, Bytes& line) {
  line.clear();
  if (reader.ended || !Fill(reader) || reader.buffer[reader.next] == kEndOfText) {
    reader.ended = true;
    RunError("Input past end of file");
  }
  for (;;) {
    if (!Fill(reader)) {
      reader.ended = true;
      return;
    }
    const char* start = reader.buffer.data() + reader.next;
    const char* end = reader.buffer.data() + reader.filled;
    const char* stop = FindSpecial<true>(start, end);
    Append(reader, line, start, static_cast<std::size_t>(stop - start));
    reader.next = static_cast<std::size_t>(stop - reader.buffer.data());
    if (stop == end) continue;
    const char c = *stop;
    ++reader.next;
    if (c == 0) continue;
    if (c == kEndOfText) {
      reader.ended = true;
      return;
    }
    // An LF alone ends the line; so does a CR, with the LF right after it.
    if (c == kReturn) {
      if (!Fill(reader)) {
        reader.ended = true;
      } else if (reader.buffer[reader.next] == kLineFeed) {
        ++reader.next;
      }
    }
    return;
  }
}

bool ReadLinesAppend(LineReader& reader, Bytes& text, std::vector<std::size_t>& ends, std::size_t bytes,
                     std::size_t most) {
  auto endLine = [&] {
    text.append(2, '\0');
    ends.push_back(text.size());
  };
  // The bytes the lines take, with their entries in `ends`.
  const auto full = [&] { return text.size() + ends.size() * sizeof(std::size_t) >= bytes; };
  bool any = false;
  for (;;) {
    // Lines that lie whole in the buffer and end in a CR that an ordinary byte or an LF
    // follows are taken here; every other line goes the general way.
    const char* buffer = reader.buffer.data();
    while (!reader.inLine && !reader.ended && reader.next < reader.filled && !full()) {
      const char* start = buffer + reader.next;
      const char* end = buffer + reader.filled;
      if (*start == kEndOfText) break;
      const char* stop = FindSpecial<true>(start, end);
      if (end - stop < 2 || *stop != kReturn || stop[1] == kEndOfText) break;
      text.append(start, static_cast<std::size_t>(stop - start));
      endLine();
      any = true;
      reader.next = static_cast<std::size_t>(stop - buffer) + (stop[1] == kLineFeed ? 2 : 1);
    }
    if (!reader.inLine && any && (full() || AtEnd(reader))) return false;
    // With no line left: "Input past end of file".
    if (!ReadLinePart(reader, text, text.size() < most ? most - text.size() : 0)) return true;
    endLine();
    any = true;
    if (full() || AtEnd(reader)) return false;
  }
}

bool AtEnd(LineReader& reader) {
  if (reader.ended) return true;
  if (!Fill(reader) || reader.buffer[reader.next] == kEndOfText) reader.ended = true;
  return reader.ended;
}

void RewindReader(LineReader& reader) {
  if (::lseek(reader.fd, 0, SEEK_SET) < 0) FileError(errno);
  reader.next = reader.filled = 0;
  reader.lookAhead = -1;
  reader.ended = false;
  reader.inLine = reader.afterLineFeeds = false;
  reader.bytesRead = 0;
}

void CloseReader(LineReader& reader) {
  CloseQuietly(reader.fd);
  reader.next = reader.filled = 0;
  reader.lookAhead = -1;
}

void NoteInputState(LineReader& reader) {
  struct stat info {};
  reader.noted = reader.fd >= 0 && ::fstat(reader.fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!reader.noted) return;
  reader.notedSize = static_cast<long long>(info.st_size);
  reader.notedSeconds = static_cast<long long>(info.st_mtim.tv_sec);
  reader.notedNanoseconds = static_cast<long long>(info.st_mtim.tv_nsec);
}

std::string InputChange(const LineReader& reader) {
  struct stat info {};
  if (!reader.noted || reader.fd < 0 || ::fstat(reader.fd, &info) != 0) return {};
  if (static_cast<long long>(info.st_size) < reader.notedSize) return "shorter than when the run began";
  if (static_cast<long long>(info.st_mtim.tv_sec) != reader.notedSeconds ||
      static_cast<long long>(info.st_mtim.tv_nsec) != reader.notedNanoseconds) {
    return "modified during the run";
  }
  return {};
}

void WriteLine(LineWriter& writer, const Bytes& line) { WriteLine(writer, line.data(), line.size()); }

void WriteLine(LineWriter& writer, const char* line, std::size_t length) {
  writer.length += length + 2;
  const std::size_t room = writer.buffer.size();
  if (writer.filled + length + 2 > room) {
    Flush(writer);
    if (length + 2 > room) {
      WriteAll(writer, line, length);
      writer.buffer[0] = kReturn;
      writer.buffer[1] = kLineFeed;
      writer.filled = 2;
      return;
    }
  }
  char* out = writer.buffer.data() + writer.filled;
  if (length != 0) std::memcpy(out, line, length);
  out[length] = kReturn;
  out[length + 1] = kLineFeed;
  writer.filled += length + 2;
}

void WriteText(LineWriter& writer, const char* bytes, std::size_t length) {
  writer.length += length;
  const std::size_t room = writer.buffer.size();
  if (writer.filled + length > room || length >= room / 4) {
    Flush(writer);
    if (length >= room / 4) {  // written from where it is, without a copy
      WriteAll(writer, bytes, length);
      return;
    }
  }
  if (length != 0) std::memcpy(writer.buffer.data() + writer.filled, bytes, length);
  writer.filled += length;
}

bool BeginWritingAt(LineWriter& writer, std::uint64_t& base) {
  struct stat info {};
  if (writer.fd < 0 || writer.inOrder || ::fstat(writer.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  Flush(writer);
  base = writer.length;
  return true;
}

void WriteAt(const LineWriter& writer, std::uint64_t& at, std::vector<iovec>& pieces) {
  std::size_t first = 0;
  for (;;) {
    while (first < pieces.size() && pieces[first].iov_len == 0) ++first;
    if (first == pieces.size()) return;
    const auto count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
    const ssize_t put = ::pwritev(writer.fd, &pieces[first], count, static_cast<off_t>(at));
    if (put < 0 && errno == EINTR) continue;  // a regular file: the write goes on at once
    if (put <= 0) RunError("Disk full", writer.name, put < 0 ? std::strerror(errno) : std::string());
    at += static_cast<std::uint64_t>(put);
    // A write that took fewer bytes goes on from the first byte it left.
    for (auto left = static_cast<std::size_t>(put); left > 0;) {
      iovec& piece = pieces[first];
      const std::size_t step = std::min(left, piece.iov_len);
      piece.iov_base = static_cast<char*>(piece.iov_base) + step;
      piece.iov_len -= step;
      left -= step;
      if (piece.iov_len == 0) ++first;
    }
  }
}

void EndWritingAt(LineWriter& writer, std::uint64_t length) {
  writer.length = length;
  ::lseek(writer.fd, static_cast<off_t>(length), SEEK_SET);
}

bool CutWriterBack(LineWriter& writer, std::uint64_t length) {
  struct stat info {};
  if (writer.fd < 0 || writer.inOrder || ::fstat(writer.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (length >= writer.length) return true;
  const std::uint64_t flushed = writer.length - writer.filled;  // already in the file
  if (length >= flushed) {
    writer.filled = static_cast<std::size_t>(length - flushed);
  } else {
    int result;
    do {
      result = ::ftruncate(writer.fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    if (result != 0 || ::lseek(writer.fd, static_cast<off_t>(length), SEEK_SET) < 0) return false;
    writer.filled = 0;
  }
  writer.length = length;
  return true;
}

void CloseWriter(LineWriter& writer) {
  if (writer.fd < 0) return;
  const bool replacing = !writer.temporary.empty();
  try {
    // What a failed write left in a new file is not the whole output.
    if (replacing && writer.failed) RunError("Disk full", writer.name);
    Flush(writer);
  } catch (RunStop& stop) {
    Abandon(writer, stop, false);
    throw;
  }
  int fd = std::exchange(writer.fd, -1);
  if (::close(fd) != 0 && errno != EINTR) {
    RunStop stop = ErrorStop("Disk full", writer.name, std::strerror(errno));
    Abandon(writer, stop, false);
    throw stop;
  }
  if (!replacing) return;
  if (::rename(writer.temporary.c_str(), writer.path.c_str()) != 0) {
    const int error = errno;
    // The new file is ours: a name not found is its directory, gone.
    RunStop stop = ErrorStop(error == ENOENT ? "Path not found" : FileMessage(error), writer.name,
                             std::strerror(error));
    Abandon(writer, stop, true);
    throw stop;
  }
  writer.temporary.clear();
}

void AbandonWriter(LineWriter& writer, RunStop& stop) {
  writer.filled = 0;
  Abandon(writer, stop, false);
}
