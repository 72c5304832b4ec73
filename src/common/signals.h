// Stop signals (SIGTERM, SIGHUP, SIGQUIT, SIGINT): the handler only records the signal;
// the run notices it at its next check (each line of the line loop, each wait for a key)
// and ends through RunStop, so that the streams are flushed and the terminal restored.
#pragma once
#include <csignal>

// The signal that asked the run to stop, 0 while none has.
extern volatile std::sig_atomic_t gStopSignal;

// Installs the recording handler for the stop signals (without SA_RESTART, so a blocking
// read or poll returns with EINTR).
void InstallStopSignals();

// Ends the run (RunStop with `signal` set, status 128 + signal) when a stop signal came.
void CheckStopSignal();
