#include "common/signals.h"

#include <unistd.h>

#include <ctime>
#include <initializer_list>

#include "common/runstop.h"

volatile std::sig_atomic_t gStopSignal = 0;
volatile std::sig_atomic_t gContinued = 0;

namespace {

// The stop signals with fixed numbers; the real-time ones are added by range.
constexpr int kStopSignals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The tick after a stop signal: SIGALRM to the thread that installed the handlers.
timer_t gTicker{};
volatile std::sig_atomic_t gTickerReady = 0;
constexpr long kTickNanoseconds = 50'000'000;

void (*gContinueAction)() = nullptr;

template <typename Each>
void ForEachStopSignal(Each each) {
  for (int signo : kStopSignals) each(signo);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) each(signo);
}

void RecordSignal(int signo) {
  if (gStopSignal != 0) return;  // a tick, or a second signal: the first one counts
  gStopSignal = signo;
  if (gTickerReady) {
    const itimerspec every{{0, kTickNanoseconds}, {0, kTickNanoseconds}};
    timer_settime(gTicker, 0, &every, nullptr);
  }
}

void StartTicker() {
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
#ifdef sigev_notify_thread_id
  event.sigev_notify_thread_id = gettid();
#else
  event._sigev_un._tid = gettid();
#endif
  if (timer_create(CLOCK_MONOTONIC, &event, &gTicker) == 0) gTickerReady = 1;
}

}  // namespace

void AddStopSignals(sigset_t& set) {
  ForEachStopSignal([&set](int signo) { sigaddset(&set, signo); });
}

void InstallStopSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = RecordSignal;
  sigemptyset(&action.sa_mask);
  AddStopSignals(action.sa_mask);
  action.sa_flags = 0;
  ForEachStopSignal([&action](int signo) {
    struct sigaction before {};
    if (sigaction(signo, nullptr, &before) != 0) return;  // a signal kept by a checker
    // The tick needs SIGALRM; every other signal ignored from the start stays ignored.
    if (before.sa_handler == SIG_IGN && signo != SIGALRM) return;
    sigaction(signo, &action, nullptr);
  });
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // A write to a pipe whose reader has gone, or past the file size limit, fails instead.
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  StartTicker();
}

void SetContinueAction(void (*action)()) { gContinueAction = action; }

void CheckStopSignal() {
  if (gStopSignal != 0) {
    RunStop stop;
    stop.signal = gStopSignal;
    stop.status = 128 + gStopSignal;
    throw stop;
  }
  if (gContinued && gContinueAction) gContinueAction();
}
