#include "common/signals.h"

#include "common/runstop.h"

volatile std::sig_atomic_t gStopSignal = 0;

namespace {

void RecordSignal(int signo) { gStopSignal = signo; }

}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = RecordSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signo : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) sigaction(signo, &action, nullptr);
}

void CheckStopSignal() {
  if (gStopSignal == 0) return;
  RunStop stop;
  stop.signal = gStopSignal;
  stop.status = 128 + gStopSignal;
  throw stop;
}
