// The two ways a run ends. Both throw RunStop, which only main catches: main then writes
// the error report (for an error), closes the streams, restores the terminal and exits.
#pragma once
#include <cstdint>
#include <source_location>
#include <string>

#include "common/bytes.h"

struct RunStop {
  bool error = false;         // true: the run-time error stop, with a report
  int status = 0;             // process exit status
  Bytes message;              // the error message (error stops only)
  std::uint16_t segment = 0;  // the address of the failing operation, hhhh:hhhh
  std::uint16_t offset = 0;
  int signal = 0;  // nonzero: the run was stopped by this signal
  // For the line on standard error of a redirected run: what the stop concerns (a file
  // name for an error stop; what happened for another end that is no success), and the
  // system's own reason for an error stop ("Broken pipe"). Either may be empty.
  Bytes detail;
  std::string reason;
  // The line of the input (1-based) that the stop concerns, 0 when it is not known; named
  // in the line on standard error when set.
  std::int64_t inputLine = 0;
  // Said after the reason on standard error, also at the console: a file the run leaves
  // that the user is to know of ("the complete new output is left as ...").
  Bytes note;
};

// What kind of end a stop is, which decides what becomes of an old output.
enum class StopKind {
  kEnd,        // EndRun: a normal end, Esc, or an end that is no success (status 1)
  kSignal,     // a stop signal: the lines written so far stay
  kRulesStop,  // the error stop that the rules or the input's own bytes make ("Illegal
               // function call", "Input past end of file", ...): the lines before it stay
  kFailure,    // the machine failed the run (memory, space, a read error, a changed input,
               // the file system): an old output stays as it was
};
StopKind KindOf(const RunStop& stop);

// The message of the stop for an input that changed while the run read it.
inline constexpr const char* kInputChanged = "Input file changed";

// The run-time error stop with one fixed message ("Illegal function call", ...).
// The address identifies the call site: a number for its source file, and its line.
[[noreturn]] void RunError(const char* message, std::source_location where = std::source_location::current());
// The same naming what the failure concerns (a file name) and the system's reason.
[[noreturn]] void RunError(const char* message, const Bytes& detail, const std::string& reason = {},
                           std::source_location where = std::source_location::current());

// The same stop made without throwing it.
RunStop ErrorStop(const char* message, const Bytes& detail = {}, const std::string& reason = {},
                  std::source_location where = std::source_location::current());

// The normal end of a run (status 0), or an end that is not a success (status 1: the
// rules file missing or faulty, the redirected key input used up), with what happened.
[[noreturn]] void EndRun(int status = 0, const Bytes& detail = {});

// The address part of the error report for a stop: "hhhh:hhhh".
Bytes FormatAddress(const RunStop& stop);
