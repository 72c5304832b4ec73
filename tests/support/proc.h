// What the system tells of a running process and of a terminal: where the process
// sleeps, its state, its pending signals, and the bytes a terminal still holds.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>

// Whether process `pid` is blocked waiting for a key with no time limit (ppoll without a
// timeout: not the short wait after an Esc, not the pause of the error report).
bool WaitsForAKey(pid_t pid);

// True when a thread of `pid` sleeps in the system call `number` on `file`: an openat of a
// name whose last part is the file's, or a read or write on a descriptor open on it. No
// file: any call of that number.
bool WaitsOn(pid_t pid, long number, const std::filesystem::path& file);

// The state letter of a process (R, S, T, ...), 0 when there is none.
char ProcessState(pid_t pid);

// True when `signo` waits to be delivered to the process (it is stopped, say).
bool SignalPending(pid_t pid, int signo);

// The first child of process `pid` (0 while there is none).
pid_t ChildOf(pid_t pid);

// The bytes still queued in a terminal: typed and not yet read by the program, and written
// by the program and not yet read by the terminal; -1 each when the terminal cannot be
// opened.
std::pair<int, int> TerminalQueues(const std::string& tty);
