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

#include "common/runstop.h"
#include "common/signals.h"
#include "io/files.h"

namespace {

void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// True when the buffer holds an unread byte; refills it from the file when used up. False
// at the physical end of the file and at a Ctrl-Z, after which nothing is read. A stop
// signal ends the run here, also when a read waits or when a long run of bytes that no
// line keeps (bytes 0) is read.
bool Fill(LineReader& reader) {
  if (reader.next < reader.filled) return true;
  if (reader.last) return false;
  reader.next = reader.filled = 0;
  reader.blockStart = reader.bytesRead;
  for (;;) {
    CheckStopSignal();
    const ssize_t got = reader.file->Read(reader.buffer.data(), kStreamBlock);
    if (got > 0) {
      const auto count = static_cast<std::size_t>(got);
      reader.bytesRead += count;
      reader.filled = TextLength(reinterpret_cast<const unsigned char*>(reader.buffer.data()), count);
      reader.last = reader.filled < count;
      return reader.filled > 0;
    }
    if (got == 0) {
      reader.last = true;
      return false;
    }
    if (errno != EINTR) FileError(errno);
  }
}

// Makes room for `more` bytes in the line. A line never holds more bytes than the file
// has left, so a long line grows to that size at once instead of doubling past it.
void Reserve(LineReader& reader, Bytes& line, std::size_t more) {
  constexpr std::size_t kLongLine = 1 << 20;
  std::size_t needed = line.size() + more;
  std::size_t target = std::max(line.capacity() * 2, needed);
  FileStatus status;
  if (target >= kLongLine && reader.file->Status(status) && status.regular && status.size >= reader.bytesRead) {
    const std::size_t rest = static_cast<std::size_t>(status.size - reader.bytesRead) + (reader.filled - reader.next);
    // Two bytes to spare, for what a caller may put after the line.
    target = std::max(std::min(target, line.size() + rest + 2), needed);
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

// Puts a part of a line, the `count` bytes at `bytes`, after what the line holds; its
// bytes 0 are left out when it has any.
void AppendPart(LineReader& reader, Bytes& line, const char* bytes, std::size_t count, bool zeros) {
  if (count == 0) return;
  if (line.size() + count > line.capacity()) Reserve(reader, line, count);
  const std::size_t before = line.size();
  line.append(bytes, count);
  if (zeros) line.resize(before + DropZeroBytes(reinterpret_cast<unsigned char*>(line.data()) + before, count));
}

// The next line by `rule`, gathered from as many blocks as it spans ("Input past end of
// file" when none begins before the end). The byte after a line-end CR is read with the
// line: an LF is taken with the CR, and a failure to read it is the line's.
void GatherLine(LineReader& reader, Bytes& line, LineRule rule) {
  line.clear();
  LineScan scan;
  scan.scanner = {rule, reader.kernel};
  bool begun = false;
  for (;;) {
    if (reader.ended || !Fill(reader)) {
      reader.ended = true;
      if (!begun) RunError("Input past end of file");
      return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(reader.buffer.data());
    if (scan.scanner.rule == LineRule::kFirstLineEnd) {
      DecideLineRule(scan.scanner, bytes + reader.next, reader.filled - reader.next);
      reader.firstLineEnd = scan.scanner.rule;
    }
    scan.at = reader.next;
    std::size_t end = 0;
    const bool ends = ScanLine(scan, bytes, reader.filled, end);
    reader.next = scan.at;
    if (ends || scan.inPart) {
      begun = true;
      AppendPart(reader, line, reader.buffer.data() + scan.partStart, (ends ? end : reader.filled) - scan.partStart,
                 scan.partZeros);
    }
    if (ends && scan.returnBefore) line.pop_back();  // the CR before the LF that ends the line
    if (ends) {
      if (scan.state != LineState::kAfterReturn) return;
      if (!Fill(reader)) {
        reader.ended = true;
      } else if (reader.buffer[reader.next] == kLineFeed) {
        ++reader.next;
      }
      return;
    }
    scan.inPart = false;  // a part that goes on opens again in the next block
  }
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

LineWriter::LineWriter(LineWriter&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      buffer(std::move(other.buffer)),
      filled(std::exchange(other.filled, 0)),
      path(std::move(other.path)),
      temporary(std::exchange(other.temporary, std::string())),
      name(std::move(other.name)),
      failed(std::exchange(other.failed, false)),
      lineFeeds(std::exchange(other.lineFeeds, false)),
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
    lineFeeds = std::exchange(other.lineFeeds, false);
    inOrder = std::exchange(other.inOrder, false);
    length = std::exchange(other.length, 0);
  }
  return *this;
}

LineWriter::~LineWriter() { Abandon(*this); }

LineReader ReaderOn(std::unique_ptr<OpenFile> file) {
  LineReader reader;
  reader.file = std::move(file);
  try {
    reader.buffer.resize(kStreamBlock);
  } catch (const std::bad_alloc&) {
    RunError("Out of memory");
  }
  return reader;
}

Bytes ReadLine(LineReader& reader) {
  Bytes line;
  ReadLine(reader, line);
  return line;
}

void ReadLine(LineReader& reader, Bytes& line) { GatherLine(reader, line, TextRule(reader)); }

LineRule TextRule(const LineReader& reader) {
  switch (reader.lineEnds) {
    case LineEnds::dos:
      return LineRule::kText;
    case LineEnds::unix:
      return LineRule::kLineFeeds;
    default:
      return reader.firstLineEnd;
  }
}

void ReadRulesLine(LineReader& reader, Bytes& line) { GatherLine(reader, line, LineRule::kRulesFile); }

bool AtEnd(LineReader& reader) {
  if (!reader.ended && !Fill(reader)) reader.ended = true;
  return reader.ended;
}

void RewindReader(LineReader& reader) {
  if (!reader.file->Seek(0)) FileError(errno);
  reader.next = reader.filled = 0;
  reader.last = reader.ended = false;
  reader.bytesRead = reader.blockStart = 0;
  reader.firstLineEnd = LineRule::kFirstLineEnd;
}

std::uint64_t ReaderSize(const LineReader& reader) {
  FileStatus status;
  if (!reader.file || !reader.file->Status(status) || !status.regular) return 0;
  return status.size;
}

void CloseReader(LineReader& reader) {
  reader.file.reset();
  reader.next = reader.filled = 0;
}

void NoteInputState(LineReader& reader) {
  FileStatus status;
  reader.noted = reader.file && reader.file->Status(status) && status.regular;
  if (!reader.noted) return;
  reader.notedSize = static_cast<long long>(status.size);
  reader.notedSeconds = status.seconds;
  reader.notedNanoseconds = status.nanoseconds;
}

std::string InputChange(const LineReader& reader) {
  FileStatus status;
  if (!reader.noted || !reader.file || !reader.file->Status(status)) return {};
  if (static_cast<long long>(status.size) < reader.notedSize) return "shorter than when the run began";
  if (status.seconds != reader.notedSeconds || status.nanoseconds != reader.notedNanoseconds) {
    return "modified during the run";
  }
  return {};
}

void WriteLine(LineWriter& writer, const Bytes& line) { WriteLine(writer, line.data(), line.size()); }

void WriteLine(LineWriter& writer, const char* line, std::size_t length) {
  const std::size_t end = writer.lineFeeds ? 1 : 2;  // the line end's bytes
  const char* const lineEnd = writer.lineFeeds ? "\n" : "\r\n";
  writer.length += length + end;
  const std::size_t room = writer.buffer.size();
  if (writer.filled + length + end > room) {
    Flush(writer);
    if (length + end > room) {
      WriteAll(writer, line, length);
      std::memcpy(writer.buffer.data(), lineEnd, end);
      writer.filled = end;
      return;
    }
  }
  char* out = writer.buffer.data() + writer.filled;
  if (length != 0) std::memcpy(out, line, length);
  std::memcpy(out + length, lineEnd, end);
  writer.filled += length + end;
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
    RunStop stop =
        ErrorStop(error == ENOENT ? "Path not found" : FileMessage(error), writer.name, std::strerror(error));
    Abandon(writer, stop, true);
    throw stop;
  }
  writer.temporary.clear();
}

void AbandonWriter(LineWriter& writer, RunStop& stop) {
  writer.filled = 0;
  Abandon(writer, stop, false);
}
