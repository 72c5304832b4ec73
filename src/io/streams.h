// The text streams: lines read up to CR or CR LF, written with CR LF, in 64 KiB blocks.
#pragma once
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/runstop.h"
#include "io/files.h"
#include "io/linescan.h"
#include "io/openfile.h"

inline constexpr std::size_t kStreamBlock = 64 * 1024;

// How the lines of an input end: decided by its first line end (auto: an LF alone first
// makes it an LF file, a CR or CR LF first, or none, keeps the rules of CR and CR LF),
// CR or CR LF as the text streams have always read them (dos), or LF (unix). Set on the
// reader before its first line is read.
enum class LineEnds { automatic, dos, unix };

// One open input file.
struct LineReader {
  std::unique_ptr<OpenFile> file;                   // null once closed
  std::vector<char> buffer;                         // read buffer, refilled when used up
  std::size_t next = 0;                             // next unread byte of the buffer
  std::size_t filled = 0;                           // bytes in the buffer, up to a Ctrl-Z
  bool last = false;                                // no byte follows the buffer's: the file ended, or a Ctrl-Z came
  bool ended = false;                               // set by the physical end of the file or a byte 26
  ScanKernel kernel = ScanKernel::kBest;            // how the line scanner searches the bytes
  std::uint64_t bytesRead = 0;                      // bytes taken from the file since it was opened or rewound
  std::uint64_t blockStart = 0;                     // where buffer[0] stands in the file
  unsigned long long device = 0, inode = 0;         // identity of the open file
  LineEnds lineEnds = LineEnds::automatic;          // as the command line asked
  LineRule firstLineEnd = LineRule::kFirstLineEnd;  // how automatic lines end, once told
  // A regular file as NoteInputState found it: its size and modification time.
  bool noted = false;
  long long notedSize = 0, notedSeconds = 0, notedNanoseconds = 0;
};

// A reader on an open file, with an empty buffer and the end flag clear.
LineReader ReaderOn(std::unique_ptr<OpenFile> file);

// One open output file. A regular file is written as a new file beside it, which
// CloseWriter renames over the name: until then the old file keeps its content.
struct LineWriter {
  int fd = -1;
  std::vector<char> buffer;  // write buffer, written out when full and when closed
  std::size_t filled = 0;
  std::string path;          // the file the output becomes (links followed)
  std::string temporary;     // the new file written until the close; empty when `path` is
                             // written directly (a device, a FIFO, a file we may not replace)
  Bytes name;                // the output's name as the dialogue shows it, for messages
  bool failed = false;       // a write failed: the new file must not replace the old one
  bool lineFeeds = false;    // WriteLine ends a line with LF alone (the input is an LF file)
  bool inOrder = false;      // an output given open (standard output): written in order from
                             // where it stands, never at places and never cut back
  std::uint64_t length = 0;  // the bytes given to the writer so far

  LineWriter() = default;
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  LineWriter(LineWriter&& other) noexcept;
  LineWriter& operator=(LineWriter&& other) noexcept;
  ~LineWriter();  // closes the file without writing out the buffer and removes a new file
                  // not yet renamed (see CloseWriter)
};

// The next line without its CR or CR LF ("Input past end of file" after the end).
Bytes ReadLine(LineReader& reader);
// The same into a reused string.
void ReadLine(LineReader& reader, Bytes& line);
// The next line of a rules file: it ends at CR LF, at CR alone or at LF alone; otherwise
// as ReadLine (bytes 0 dropped, a byte 26 ends the file).
void ReadRulesLine(LineReader& reader, Bytes& line);

// The rules the reader's text lines are read by, as far as its line-end choice and, for an
// automatic one, its first line end read so far tell.
LineRule TextRule(const LineReader& reader);

// True when no further line can be read; never consumes a line byte.
bool AtEnd(LineReader& reader);

// The next read starts again at the first byte of the file.
void RewindReader(LineReader& reader);

// The size of the open input file, 0 when it has none (a pipe, a device).
std::uint64_t ReaderSize(const LineReader& reader);

// Closes the input file.
void CloseReader(LineReader& reader);

// Notes the size and modification time of the input when it is a regular file, for
// InputChange to compare with.
void NoteInputState(LineReader& reader);
// How a regular input changed since NoteInputState, for a message ("shorter than when the
// run began", "modified during the run"); empty when it did not, or cannot be told.
std::string InputChange(const LineReader& reader);

// The line's bytes unchanged, then CR LF (LF with writer.lineFeeds).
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
