// The text streams: lines read up to CR or CR LF, written with CR LF, in 64 KiB blocks.
#pragma once
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/runstop.h"
#include "io/files.h"

inline constexpr std::size_t kStreamBlock = 64 * 1024;

// How the lines of an input end: decided by its first line end (auto), CR or CR LF as the
// text streams have always read them (dos), or LF (unix). The reader carries the choice
// for the line loop; it reads every input as dos today.
enum class LineEnds { automatic, dos, unix };

// One open input file.
struct LineReader {
  int fd = -1;
  std::vector<char> buffer;   // read buffer, refilled when used up
  std::size_t next = 0;       // next unread byte of the buffer
  std::size_t filled = 0;     // bytes in the buffer
  int lookAhead = -1;         // a byte given back, -1 for none
  bool ended = false;         // set by the physical end of the file or a byte 26
  bool inLine = false;        // a line was read in part (ReadLinePart) and goes on
  bool afterLineFeeds = false;  // the last byte put into that line ended a run of LFs
  std::uint64_t bytesRead = 0;  // bytes taken from the file since it was opened or rewound
  unsigned long long device = 0, inode = 0;  // identity of the open file
  LineEnds lineEnds = LineEnds::automatic;   // as the command line asked
  // A regular file as NoteInputState found it: its size and modification time.
  bool noted = false;
  long long notedSize = 0, notedSeconds = 0, notedNanoseconds = 0;

  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&& other) noexcept;
  ~LineReader();  // closes the file
};

// One open output file. A regular file is written as a new file beside it, which
// CloseWriter renames over the name: until then the old file keeps its content.
struct LineWriter {
  int fd = -1;
  std::vector<char> buffer;   // write buffer, written out when full and when closed
  std::size_t filled = 0;
  std::string path;           // the file the output becomes (links followed)
  std::string temporary;      // the new file written until the close; empty when `path` is
                              // written directly (a device, a FIFO, a file we may not replace)
  Bytes name;                 // the output's name as the dialogue shows it, for messages
  bool failed = false;        // a write failed: the new file must not replace the old one
  bool inOrder = false;       // an output given open (standard output): written in order from
                              // where it stands, never at places and never cut back
  std::uint64_t length = 0;   // the bytes given to the writer so far

  LineWriter() = default;
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  LineWriter(LineWriter&& other) noexcept;
  LineWriter& operator=(LineWriter&& other) noexcept;
  ~LineWriter();  // closes the file without writing out the buffer and removes a new file
                  // not yet renamed (see CloseWriter)
};

// Opens an existing file for reading; never creates one. File system failures end the
// run with their message.
LineReader OpenReader(const FileName& name);
LineReader OpenReader(const Bytes& name);
// The same for the path exactly as it stands, named `said` in messages.
LineReader OpenReaderAt(const std::string& path, const Bytes& said);
// A reader on the open descriptor `fd` (standard input, say), read as a stream from where
// it stands; the reader closes its own duplicate, not `fd`.
LineReader ReaderOn(int fd, const Bytes& said);

// The next line without its CR or CR LF ("Input past end of file" after the end).
Bytes ReadLine(LineReader& reader);
// The same into a reused string.
void ReadLine(LineReader& reader, Bytes& line);
// The next line of a rules file: it ends at CR LF, at CR alone or at LF alone; otherwise
// as ReadLine (bytes 0 dropped, a byte 26 ends the file).
void ReadRulesLine(LineReader& reader, Bytes& line);
// The same put after the bytes `text` already holds.
void ReadLineAppend(LineReader& reader, Bytes& text);
// Puts at most `most` further bytes of the line after the bytes `text` already holds:
// the next line, or the rest of the line read in part before. Returns true when the
// line ended, false when it goes on (the next call continues it).
bool ReadLinePart(LineReader& reader, Bytes& text, std::size_t most);
// Reads lines, as ReadLine does, after the bytes `text` already holds, each followed by
// two bytes 0 (room for a line end), until `text` and `ends` take at least `bytes` or
// the input ends; first the rest of a line read in part before. The end of each line's
// two bytes is added to `ends`. At least one line is read, unless a line read in part goes on. A
// line stops when `text` holds `most` bytes, and true is returned: the line goes on at
// the next call (AtEnd is then false). A failure after some lines leaves those lines in
// `text` and `ends`.
bool ReadLinesAppend(LineReader& reader, Bytes& text, std::vector<std::size_t>& ends, std::size_t bytes,
                     std::size_t most = SIZE_MAX);

// True when no further line can be read; never consumes a line byte.
bool AtEnd(LineReader& reader);

// The next read starts again at the first byte of the file.
void RewindReader(LineReader& reader);

// Closes the input file.
void CloseReader(LineReader& reader);

// Notes the size and modification time of the input when it is a regular file, for
// InputChange to compare with.
void NoteInputState(LineReader& reader);
// How a regular input changed since NoteInputState, for a message ("shorter than when the
// run began", "modified during the run"); empty when it did not, or cannot be told.
std::string InputChange(const LineReader& reader);

// Opens the named file for writing, empty. A regular file (or a name that does not exist
// yet) is written as a new file in the same directory, named by TemporaryName, which
// CloseWriter renames over it; an existing file's permission bits, owner and extended
// attributes (ACLs among them) are kept, and a symbolic link is written through to its
// target. Anything else (a device, a FIFO), and a file whose owner or attributes could not
// be kept, that is mounted over its name, or whose directory takes no new file, is written
// directly. "File already open" when it is the file open as `input` (the same device and
// inode, or the same inode, size and modification time); nothing is touched then.
LineWriter CreateWriter(const FileName& name, const LineReader* input = nullptr);
LineWriter CreateWriter(const Bytes& name, const LineReader* input = nullptr);
// The same for the path exactly as it stands, named `said` in messages.
LineWriter CreateWriterAt(const std::string& path, const Bytes& said, const LineReader* input = nullptr);
// A writer on the open descriptor `fd` (standard output, say), written in order from where
// it stands (`inOrder`); the writer closes its own duplicate, not `fd`.
LineWriter WriterOn(int fd, const Bytes& said);

// The line's bytes unchanged, then CR LF.
void WriteLine(LineWriter& writer, const Bytes& line);
// The same for the `length` bytes at `line`.
void WriteLine(LineWriter& writer, const char* line, std::size_t length);
// The `length` bytes at `bytes` unchanged: lines that already end in CR LF.
void WriteText(LineWriter& writer, const char* bytes, std::size_t length);

// Writing at places, for several threads at once: the bytes given so far are written out,
// and from then on the bytes of the output at `base` + n (n from 0 on) may be written with
// WriteAt, in any order, until EndWritingAt gives the length they reached. False, and
// nothing changes, when the output cannot be written at places (it is no regular file).
bool BeginWritingAt(LineWriter& writer, std::uint64_t& base);
// Writes the pieces one after another at the place `at` of the file, in as few writes as
// the system takes ("Disk full" when it takes fewer bytes), using them up as it goes:
// `at` goes on past every byte written, so that after a failure it tells how far the
// bytes reached. Several threads may write at once, at different places.
void WriteAt(const LineWriter& writer, std::uint64_t& at, std::vector<iovec>& pieces);
// The bytes written at places end at `length`: the writer goes on from there.
void EndWritingAt(LineWriter& writer, std::uint64_t length);

// Ends the output at its first `length` bytes (at most those given so far), when it is a
// regular file: the bytes given after them are not written. False, and nothing changes,
// when the output cannot be cut (a pipe, a terminal, a device).
bool CutWriterBack(LineWriter& writer, std::uint64_t length);

// Writes out the buffer ("Disk full" when the file takes fewer bytes), closes the file and
// renames a new file over the output's name. After a failed write the new file is removed
// instead and an old file keeps its content ("Disk full"); a failing rename removes it too
// and ends the run with the message for its cause, naming the output ("Path not found"
// when its directory is gone). A new file that cannot be removed is named in the stop's
// note. Every failure of the writer names the output.
void CloseWriter(LineWriter& writer);

// Closes the output without writing out its buffer and removes a new file not yet renamed,
// so that an old file keeps its content: for a run that `stop` ends in failure. A new file
// that cannot be removed is named in the stop's note.
void AbandonWriter(LineWriter& writer, RunStop& stop);
