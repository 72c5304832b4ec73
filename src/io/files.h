// The file system as the program sees it: names as the user wrote them and as the dialogue
// shows them, resolved on a case-sensitive file system as a case-insensitive one would, and
// failures turned into the run-time error stop with the message for their cause.
#pragma once
#include <source_location>
#include <string>

#include "common/bytes.h"

struct LineReader;
struct LineWriter;

// A file name in the locale's encoding, in two spellings: `written` as the user gave it
// (the command line's own bytes, or a typed name), and `shown` as the dialogue shows it
// (letters a..z upper-cased). A file is looked up under `written` first, then under
// `shown`, then without regard to case; a new file is created under `shown`.
struct FileName {
  std::string written;
  std::string shown;
};

// The shown spelling as a code page 437 text, for messages.
Bytes ShownText(const FileName& name);

// A code page 437 text as a name, written and shown alike (translated to UTF-8 on a
// UTF-8 locale).
FileName NameOf(const Bytes& text);
// A name typed into a field (code page 437): written as typed, shown upper-cased.
FileName TypedName(const Bytes& text);
// A name given as the command line's own bytes: written as given, shown with a..z
// upper-cased (bytes the code page lacks stay as they are).
FileName GivenName(const std::string& bytes);

// The path to open for a name: the whole name as written if it exists, else as shown,
// else each component looked up as written, as shown, then by ASCII letters without
// regard to case (the first match in byte order). A final component that does not exist
// takes its shown spelling. "Bad file name or number" for the empty name, "Bad file name"
// for * or ?, "Path not found" when a directory part does not exist.
std::string ResolvePath(const FileName& name);
std::string ResolvePath(const Bytes& name);

// True when a file of that name exists and holds data; a block device always counts as
// holding data. Only looks: creates and removes nothing. Ends the run for a bad name, a
// missing directory, or a file that cannot be probed.
bool FileHasData(const FileName& name);
bool FileHasData(const Bytes& name);

// The message of the error stop for the errno value of a failed open or write.
const char* FileMessage(int errnoValue);

// Ends the run with the message for the errno value of a failed open or write, naming the
// file `name` and the system's reason; the address of the report is that of `where`.
[[noreturn]] void FileError(int errnoValue, const Bytes& name = {},
                            std::source_location where = std::source_location::current());

// Opens an existing file for reading; never creates one. File system failures end the
// run with their message.
LineReader OpenReader(const FileName& name);
LineReader OpenReader(const Bytes& name);
// The same for the path exactly as it stands, named `said` in messages.
LineReader OpenReaderAt(const std::string& path, const Bytes& said);
// A reader on the open descriptor `fd` (standard input, say), read as a stream from where
// it stands; the reader closes its own duplicate, not `fd`.
LineReader ReaderOn(int fd, const Bytes& said);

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

// The name of the new file that an output `path` is written to before it replaces it: in
// the same directory, ".NAME.scrivlet-" and `suffix` (NAME shortened to fit when long).
std::string TemporaryName(const std::string& path, const std::string& suffix);

// A file of no name for bytes the run reads back later: made in $TMPDIR when that names a
// directory one may write in, else in /tmp; gone once closed, with the run at the latest.
struct UnnamedFile {
  int fd = -1;
  std::string directory;  // where it was made
  UnnamedFile() = default;
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;
  ~UnnamedFile();
  // Makes the file, unless it is open already; false (errno set) when none can be made.
  bool Open();
};
