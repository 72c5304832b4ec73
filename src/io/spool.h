// The bytes of a line read twice from a file that cannot be read again (a pipe), kept from
// the line's first byte on in a scratch file of no name and read back the second time. The
// bytes in it not read back yet come before those of the file.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "io/openfile.h"

struct Spool {
  std::unique_ptr<OpenFile> file;  // made when first needed
  std::string directory;           // where it was made
  std::uint64_t length = 0;        // the bytes it holds
  std::uint64_t at = 0;            // where the next read from it begins
  bool keeping = false;            // the bytes read from the file are added to it
  // How the file ended, if it has: given again once the spool is read; so is the failure
  // of a spool that could not take what was read.
  bool fileEnded = false;
  int fileError = 0;
  std::exception_ptr failure;
};

// Whether bytes kept are still to be read back.
inline bool SpoolHolds(const Spool& spool) { return spool.at < spool.length; }

// Reads at most `want` of the bytes not read back yet into `into`: how many, -1 with errno
// set (EIO when the spool was cut short under the run).
ssize_t ReadSpool(Spool& spool, unsigned char* into, std::size_t want);

// Adds bytes read from the file to the spool; false (errno set) when it cannot take them.
bool AddToSpool(Spool& spool, const unsigned char* bytes, std::size_t count);

// Starts keeping a line: the spool then holds bytes[0 .. length), the line's bytes read so
// far, followed by those it held still unread, and the bytes read from the file from then
// on are added behind them. kNoSpool when no spool can be made; kFailed (errno set) when it
// cannot take the bytes.
enum class Kept { kKept, kNoSpool, kFailed };
Kept KeepLine(Spool& spool, const unsigned char* bytes, std::size_t length);

// Reads the kept line back from its first byte; what the file gives from then on is no
// longer kept.
void ReadLineBack(Spool& spool);
