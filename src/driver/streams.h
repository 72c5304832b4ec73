// The text streams: lines read up to CR or CR LF, written with CR LF, in 64 KiB blocks.
#pragma once
#include <cstddef>
#include <vector>

#include "common/bytes.h"

inline constexpr std::size_t kStreamBlock = 64 * 1024;

// One open input file.
struct LineReader {
  int fd = -1;
  std::vector<char> buffer;   // read buffer, refilled when used up
  std::size_t next = 0;       // next unread byte of the buffer
  std::size_t filled = 0;     // bytes in the buffer
  int lookAhead = -1;         // a byte given back, -1 for none
  bool ended = false;         // set by the physical end of the file or a byte 26
  unsigned long long device = 0, inode = 0;  // identity of the open file

  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&& other) noexcept;
  ~LineReader();  // closes the file
};

// One open output file.
struct LineWriter {
  int fd = -1;
  std::vector<char> buffer;   // write buffer, written out when full and when closed
  std::size_t filled = 0;

  LineWriter() = default;
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  LineWriter(LineWriter&& other) noexcept;
  LineWriter& operator=(LineWriter&& other) noexcept;
  ~LineWriter();  // closes the file without writing out the buffer (see CloseWriter)
};

// Opens an existing file for reading; never creates one. File system failures end the
// run with their message.
LineReader OpenReader(const Bytes& name);

// The next line without its CR or CR LF ("Input past end of file" after the end).
Bytes ReadLine(LineReader& reader);
// The same into a reused string.
void ReadLine(LineReader& reader, Bytes& line);

// True when no further line can be read; never consumes a line byte.
bool AtEnd(LineReader& reader);

// The next read starts again at the first byte of the file.
void RewindReader(LineReader& reader);

// Closes the input file.
void CloseReader(LineReader& reader);

// Creates or empties the named file for writing. "File already open" when it is the file
// open as `input` (same device and inode); the input is then untouched.
LineWriter CreateWriter(const Bytes& name, const LineReader* input = nullptr);

// The line's bytes unchanged, then CR LF.
void WriteLine(LineWriter& writer, const Bytes& line);

// Writes out the buffer ("Disk full" when the file takes fewer bytes) and closes the file.
void CloseWriter(LineWriter& writer);
