#include "io/source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/runstop.h"
#include "io/files.h"

namespace {

// Ends the input with the run's stop that `stop` raises, kept for the caller.
template <typename Stop>
void EndWithFailure(InputSource& in, Stop stop) {
  try {
    stop();
  } catch (...) {
    in.failure = std::current_exception();
  }
  in.ended = true;
}

// Ends the input with the failure of errno.
void FailInput(InputSource& in, int error) {
  EndWithFailure(in, [error] { FileError(error); });
}

// Ends the input where the spool cannot take more: "Disk full", in the spool's directory.
// What the pipe gave after it is not kept, so the input ends there also when read again.
void FailSpool(InputSource& in, int error) {
  EndWithFailure(in, [&] { RunError("Disk full", in.spool.directory, std::strerror(error)); });
  in.spool.failure = in.failure;
}

// One read of the input's next bytes into `into`: from the spool while it holds bytes not
// read back yet, else from the file, whose end (or failure) is given again after a spool.
ssize_t ReadNext(InputSource& in, unsigned char* into, std::size_t want) {
  Spool& spool = in.spool;
  if (SpoolHolds(spool)) return ReadSpool(spool, into, want);
  if (spool.fileEnded) {
    errno = spool.fileError;
    return spool.fileError != 0 ? -1 : 0;
  }
  const ssize_t got = in.reader->file->Read(into, want);
  if (spool.file && got <= 0 && !(got < 0 && errno == EINTR)) {
    spool.fileEnded = true;
    spool.fileError = got < 0 ? errno : 0;
  }
  return got;
}

// Takes the `count` bytes just read into `at`, from the spool or not: up to a Ctrl-Z, which
// ends the input. While a line is kept, bytes from the file are added to the spool.
void TakeRead(InputSource& in, unsigned char* at, std::size_t count, bool spooled, std::size_t& length,
              std::size_t& returns) {
  in.reader->bytesRead += count;
  in.offset += count;
  in.furthest = std::max(in.furthest, in.offset);
  // The first line end, once it is read, decides how the lines of the rest end; the bytes
  // before it hold none.
  if (in.scanner.rule == LineRule::kFirstLineEnd) DecideLineRule(in.scanner, at, TextLength(at, count));
  const ReadBytes read = ScanRead(in.scanner, at, count);
  if (read.length < count && in.spool.file && !spooled) in.spool.fileEnded = true;  // at a Ctrl-Z
  if (in.spool.keeping && !spooled) {                                               // read on behind what it keeps
    if (!AddToSpool(in.spool, at, read.length)) return FailSpool(in, errno);
    in.spool.at = in.spool.length;
  }
  length += read.length;
  returns += read.returns;
  if (read.length < count) in.ended = true;
}

}  // namespace

std::uint64_t StartSource(InputSource& in, LineReader& reader, std::vector<unsigned char>& held) {
  in.reader = &reader;
  in.scanner = {TextRule(reader), reader.kernel};
  FileStatus status;
  in.seekable = reader.file->Status(status) && status.regular;
  in.offset = in.furthest = reader.bytesRead;
  const auto* first = reinterpret_cast<const unsigned char*>(reader.buffer.data()) + reader.next;
  held.assign(first, first + (reader.filled - std::min(reader.next, reader.filled)));
  const std::uint64_t heldAt = reader.blockStart + reader.next;
  DecideLineRule(in.scanner, held.data(), held.size());
  reader.next = reader.filled;
  in.ended = reader.last || reader.ended;
  return heldAt;
}

void ReadSource(InputSource& in, std::vector<unsigned char>& bytes, std::size_t& length, std::size_t want,
                std::size_t& returns, const std::function<void()>& between) {
  while (length < want && !in.ended) {
    const bool spooled = SpoolHolds(in.spool);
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
      return FailInput(in, errno);
    }
    if (got == 0) {
      in.ended = true;
      return;
    }
    TakeRead(in, bytes.data() + length, static_cast<std::size_t>(got), spooled, length, returns);
  }
}

Kept BeginFirstReading(InputSource& in, std::uint64_t start, LineState state, const unsigned char* bytes,
                       std::size_t length, std::uint64_t leftOut) {
  if (!in.seekable) {
    const Kept kept = KeepLine(in.spool, bytes, length);
    if (kept == Kept::kFailed) FailSpool(in, errno);
    if (kept != Kept::kKept) return kept;
    // The spool starts with the bytes 0 left out already: read from there, the stretch
    // begins as many bytes later.
    start += leftOut;
  }
  in.reading = InputSource::Reading::kFirst;
  in.start = start;
  in.startState = state;
  in.first = {};
  return Kept::kKept;
}

void AddToReading(InputSource& in, const unsigned char* bytes, std::size_t length) {
  if (in.reading == InputSource::Reading::kFirst) AddToDigest(in.first, bytes, length);
  if (in.reading == InputSource::Reading::kSecond) AddToDigest(in.second, bytes, length);
}

void BeginSecondReading(InputSource& in, std::uint64_t end) {
  in.reading = InputSource::Reading::kSecond;
  in.end = end;
  in.second = {};
  in.offset = in.start;
  in.ended = false;
  in.failure = nullptr;  // a failure met in the first reading comes again, or not
  if (in.spool.keeping) return ReadLineBack(in.spool);
  if (!in.reader->file->Seek(in.start)) FailInput(in, errno);
}

bool EndSecondReading(InputSource& in, std::uint64_t end, bool found) {
  in.reading = InputSource::Reading::kOnce;
  if (found && end == in.end && DigestValue(in.second) == DigestValue(in.first)) return true;
  EndWithFailure(in, [] { RunError(kInputChanged, {}, kLineReadAgainDiffers); });
  return false;
}

void EndSource(InputSource& in) {
  LineReader& reader = *in.reader;
  reader.next = reader.filled = 0;
  reader.last = reader.ended = true;
  reader.firstLineEnd = in.scanner.rule;
}
