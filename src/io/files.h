// The file system as the program sees it: names in code page 437, resolved on a
// case-sensitive file system as a case-insensitive one would, and failures turned into
// the run-time error stop with the message for their cause.
#pragma once
#include <source_location>
#include <string>

#include "common/bytes.h"

// The path to open for a name as typed or given: the name translated to the locale's
// encoding, each existing component looked up exactly first, then by ASCII letters without
// regard to case (the first match in byte order). A final component that does not exist
// keeps its name as given. "Bad file name or number" for the empty name, "Bad file name"
// for * or ?, "Path not found" when a directory part does not exist.
std::string ResolvePath(const Bytes& name);

// True when a file of that name exists and holds data. Only looks: creates and removes
// nothing. Ends the run for a bad name, a missing directory, or a file that cannot be
// probed.
bool FileHasData(const Bytes& name);

// Ends the run with the message for the errno value of a failed open or write, naming the
// file `name` and the system's reason; the address of the report is that of `where`.
[[noreturn]] void FileError(int errnoValue, const Bytes& name = {},
                            std::source_location where = std::source_location::current());
