#include "driver/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/runstop.h"
#include "driver/files.h"

namespace {

constexpr char kLineFeed = 10;
constexpr char kReturn = 13;
constexpr char kEndOfText = 26;

void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// True when the buffer holds an unread byte; refills it from the file when used up.
// False at the physical end of the file.
bool Fill(LineReader& reader) {
  if (reader.next < reader.filled) return true;
  reader.next = reader.filled = 0;
  for (;;) {
    ssize_t got = ::read(reader.fd, reader.buffer.data(), kStreamBlock);
    if (got > 0) {
      reader.filled = static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) FileError(errno);
  }
}

// The first byte in [p, end) that needs a decision of its own (0, LF, CR, 26), or end.
const char* FindSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i lf = _mm_set1_epi8(kLineFeed);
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
    if (c == 0 || c == kLineFeed || c == kReturn || c == kEndOfText) return p;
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
      target = std::max(std::min(target, line.size() + rest), needed);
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
void WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t put = ::write(fd, bytes, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      RunError("Disk full");
    }
    if (put == 0) RunError("Disk full");
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
}

void Flush(LineWriter& writer) {
  std::size_t count = writer.filled;
  writer.filled = 0;
  WriteAll(writer.fd, writer.buffer.data(), count);
}

}  // namespace

LineReader::LineReader(LineReader&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      buffer(std::move(other.buffer)),
      next(std::exchange(other.next, 0)),
      filled(std::exchange(other.filled, 0)),
      lookAhead(std::exchange(other.lookAhead, -1)),
      ended(std::exchange(other.ended, false)),
      device(other.device),
      inode(other.inode) {}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    CloseQuietly(fd);
    fd = std::exchange(other.fd, -1);
    buffer = std::move(other.buffer);
    next = std::exchange(other.next, 0);
    filled = std::exchange(other.filled, 0);
    lookAhead = std::exchange(other.lookAhead, -1);
    ended = std::exchange(other.ended, false);
    device = other.device;
    inode = other.inode;
  }
  return *this;
}

LineReader::~LineReader() { CloseQuietly(fd); }

LineWriter::LineWriter(LineWriter&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      buffer(std::move(other.buffer)),
      filled(std::exchange(other.filled, 0)) {}

LineWriter& LineWriter::operator=(LineWriter&& other) noexcept {
  if (this != &other) {
    CloseQuietly(fd);
    fd = std::exchange(other.fd, -1);
    buffer = std::move(other.buffer);
    filled = std::exchange(other.filled, 0);
  }
  return *this;
}

LineWriter::~LineWriter() { CloseQuietly(fd); }

Bytes ReadLine(LineReader& reader) {
  Bytes line;
  ReadLine(reader, line);
  return line;
}

// A byte given back (the one after a line-end CR) stays in the buffer: `next` steps back
// over it, which is always possible because it was taken from the buffer just before.
void ReadLine(LineReader& reader, Bytes& line) {
  line.clear();
  if (reader.ended || !Fill(reader) || reader.buffer[reader.next] == kEndOfText) {
    reader.ended = true;
    RunError("Input past end of file");
  }
  bool afterLineFeeds = false;  // the last byte put into the line ended a run of LFs
  for (;;) {
    if (!Fill(reader)) {
      reader.ended = true;
      return;
    }
    const char* start = reader.buffer.data() + reader.next;
    if (afterLineFeeds) {
      afterLineFeeds = false;
      if (*start == kLineFeed || *start == kReturn) {
        // More LFs continue the run; a CR directly after it stays in the line.
        afterLineFeeds = *start == kLineFeed;
        Append(reader, line, start, 1);
        ++reader.next;
        continue;
      }
    }
    const char* end = reader.buffer.data() + reader.filled;
    const char* stop = FindSpecial(start, end);
    Append(reader, line, start, static_cast<std::size_t>(stop - start));
    reader.next = static_cast<std::size_t>(stop - reader.buffer.data());
    if (stop == end) continue;
    char c = *stop;
    ++reader.next;
    if (c == 0) continue;
    if (c == kLineFeed) {
      Append(reader, line, stop, 1);
      afterLineFeeds = true;
      continue;
    }
    if (c == kEndOfText) {
      reader.ended = true;
      return;
    }
    // A CR ends the line; an LF right after it belongs to the line end.
    if (!Fill(reader)) {
      reader.ended = true;
      return;
    }
    char after = reader.buffer[reader.next];
    if (after == kLineFeed) {
      ++reader.next;
    } else if (after == kEndOfText) {
      ++reader.next;
      reader.ended = true;
    }
    return;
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
}

void CloseReader(LineReader& reader) {
  CloseQuietly(reader.fd);
  reader.next = reader.filled = 0;
  reader.lookAhead = -1;
}

void WriteLine(LineWriter& writer, const Bytes& line) {
  const std::size_t room = writer.buffer.size();
  if (writer.filled + line.size() + 2 > room) {
    Flush(writer);
    if (line.size() + 2 > room) {
      WriteAll(writer.fd, line.data(), line.size());
      writer.buffer[0] = kReturn;
      writer.buffer[1] = kLineFeed;
      writer.filled = 2;
      return;
    }
  }
  char* out = writer.buffer.data() + writer.filled;
  if (!line.empty()) std::memcpy(out, line.data(), line.size());
  out[line.size()] = kReturn;
  out[line.size() + 1] = kLineFeed;
  writer.filled += line.size() + 2;
}

void CloseWriter(LineWriter& writer) {
  if (writer.fd < 0) return;
  try {
    Flush(writer);
  } catch (const RunStop&) {
    CloseQuietly(writer.fd);
    throw;
  }
  int fd = std::exchange(writer.fd, -1);
  if (::close(fd) != 0 && errno != EINTR) RunError("Disk full");
}
