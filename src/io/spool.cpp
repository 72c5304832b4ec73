/*
 * Manages one scratch file through two offsets: `length`, where AddToSpool writes next, and `at`,
 * where ReadSpool reads next. KeepLine lays the file out anew from offset 0 with `at` behind the
 * line, and ReadLineBack turns `at` back to 0, so the line comes again before what followed it.
 */
#include "io/spool.h"

#include <algorithm>
#include <cerrno>
#include <vector>

// Call it only while bytes are left and with `want` above 0, since a read that gives 0 is reported
// as EIO.
ssize_t ReadSpool(Spool& spool, unsigned char* into, std::size_t want) {
  const auto left = static_cast<std::size_t>(std::min<std::uint64_t>(spool.length - spool.at, want));
  const ssize_t got = spool.file->ReadAt(spool.at, into, left);
  if (got > 0) {
    spool.at += static_cast<std::uint64_t>(got);
  } else if (got == 0) {  // the spool was cut short under the run
    errno = EIO;
    return -1;
  }
  return got;
}

bool AddToSpool(Spool& spool, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t put = spool.file->WriteAt(spool.length, bytes, count);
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

Kept KeepLine(Spool& spool, const unsigned char* bytes, std::size_t length) {
  if (!spool.file) spool.file = MakeScratchFile(spool.directory);
  if (!spool.file) return Kept::kNoSpool;
  // The line is written from offset 0, over these bytes, so they are saved first. With length 100,
  // at 60 and a line of 30, 40 are saved and the spool ends with length 70 and at 30.
  std::vector<unsigned char> unread(static_cast<std::size_t>(spool.length - spool.at));
  for (std::size_t got = 0; got < unread.size();) {
    const ssize_t part = spool.file->ReadAt(spool.at + got, unread.data() + got, unread.size() - got);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) {
      if (part == 0) errno = EIO;
      return Kept::kFailed;
    }
    got += static_cast<std::size_t>(part);
  }
  spool.length = spool.at = 0;
  if (!AddToSpool(spool, bytes, length) || !AddToSpool(spool, unread.data(), unread.size())) return Kept::kFailed;
  spool.at = length;
  spool.keeping = true;
  // What lies past its end is never read; cut off, it gives its room back.
  static_cast<void>(spool.file->Cut(spool.length));
  return Kept::kKept;
}

void ReadLineBack(Spool& spool) {
  spool.keeping = false;
  spool.at = 0;
}
