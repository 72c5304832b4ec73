// Signals from outside and from the terminal.
//
// The stop signals are every signal whose default action ends the process, apart from the
// faults of the program itself (the terminal's crash handler takes those): SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,
// SIGSTKFLT and the real-time signals. Their handler only records the signal; the run
// notices it at its next check (each wait for a key, each batch of lines, each interrupted
// open, read or write) and ends through RunStop, so that the streams are flushed and the
// terminal restored before the process ends as the signal would. A signal that was ignored
// when the program started stays ignored (nohup, background jobs), SIGALRM apart.
//
// SIGPIPE and SIGXFSZ never end the run: the write fails instead ("Disk full").
#pragma once
#include <csignal>

// The signals of a fault of the program itself: the terminal's crash handler restores the
// terminal for them, and every thread leaves them unblocked.
inline constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// The signal that asked the run to stop, 0 while none has. The first one counts.
extern volatile std::sig_atomic_t gStopSignal;

// Set when the process goes on after it was stopped (SIGCONT); the terminal clears it once
// its mode is set again and the screen is drawn anew.
extern volatile std::sig_atomic_t gContinued;

// Installs the recording handler for the stop signals (without SA_RESTART, so a blocking
// call returns with EINTR) and ignores SIGPIPE and SIGXFSZ. Once a stop signal has come, a
// tick every 50 ms interrupts whatever blocking call the installing thread makes next, so
// that none of them (a write to a pipe nobody reads, the open of a FIFO) can hold the end
// up. Calling it again changes nothing.
void InstallStopSignals();

// Adds every stop signal to `set`.
void AddStopSignals(sigset_t& set);

// What CheckStopSignal does once the process has gone on after a stop: the terminal sets
// its mode again and redraws. Null for nothing.
void SetContinueAction(void (*action)());

// Ends the run (RunStop with `signal` set, status 128 + signal) when a stop signal came;
// otherwise runs the continue action when the process has gone on after a stop.
void CheckStopSignal();
