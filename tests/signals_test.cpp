#include "common/signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/runstop.h"

namespace {

// Each case runs in a child process of its own: the handlers are installed once per
// process, and a stop starts the tick.
template <typename Body>
void InChild(Body body) {
  EXPECT_EXIT(
      {
        body();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Signals, TheFirstOneCountsAndEndsTheRunWithItsStatus) {
  InChild([] {
    InstallStopSignals();
    for (int signo : {SIGUSR1, SIGTERM, SIGALRM}) raise(signo);
    EXPECT_EQ(gStopSignal, SIGUSR1);
    try {
      CheckStopSignal();
      ADD_FAILURE() << "no stop";
    } catch (const RunStop& stop) {
      EXPECT_EQ(stop.signal, SIGUSR1);
      EXPECT_EQ(stop.status, 128 + SIGUSR1);
      EXPECT_FALSE(stop.error);
    }
  });
}

TEST(Signals, EverySignalThatEndsAProcessIsOne) {
  InChild([] {
    sigset_t set;
    sigemptyset(&set);
    AddStopSignals(set);
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
                      SIGPWR, SIGRTMIN, SIGRTMAX}) {
      EXPECT_EQ(sigismember(&set, signo), 1) << signo;
    }
    // The faults are the crash handler's; job control and the window size are not stops.
    for (int signo : {SIGSEGV, SIGABRT, SIGTSTP, SIGCONT, SIGWINCH, SIGCHLD, SIGPIPE}) {
      EXPECT_EQ(sigismember(&set, signo), 0) << signo;
    }
  });
}

TEST(Signals, OneIgnoredAtTheStartStaysIgnored) {
  InChild([] {
    signal(SIGHUP, SIG_IGN);
    InstallStopSignals();
    raise(SIGHUP);
    EXPECT_EQ(gStopSignal, 0);
    struct sigaction action {};
    sigaction(SIGHUP, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
  });
}

TEST(Signals, PipeAndFileSizeSignalsEndNothing) {
  InChild([] {
    InstallStopSignals();
    for (int signo : {SIGPIPE, SIGXFSZ}) {
      struct sigaction action {};
      sigaction(signo, nullptr, &action);
      EXPECT_EQ(action.sa_handler, SIG_IGN) << signo;
    }
  });
}

// Once a stop has come, a call that would block for good is interrupted by the tick. The
// writer of the pipe writes a byte after a generous limit, in case the tick never comes.
TEST(Signals, AfterAStopTheTickInterruptsABlockingRead) {
  InChild([] {
    InstallStopSignals();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread fallback([&] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      std::this_thread::sleep_for(std::chrono::seconds(30));
      const char byte = 'x';
      if (write(ends[1], &byte, 1) != 1) std::_Exit(2);
    });
    fallback.detach();
    raise(SIGTERM);
    char byte = 0;
    const ssize_t got = read(ends[0], &byte, 1);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(errno, EINTR);
  });
}

TEST(Signals, TheContinueActionRunsAtTheStopCheck) {
  InChild([] {
    static int redraws = 0;
    SetContinueAction([] {
      ++redraws;
      gContinued = 0;
    });
    CheckStopSignal();
    EXPECT_EQ(redraws, 0);
    gContinued = 1;
    CheckStopSignal();
    EXPECT_EQ(redraws, 1);
    // A stop goes first.
    gContinued = 1;
    gStopSignal = SIGTERM;
    EXPECT_THROW(CheckStopSignal(), RunStop);
    EXPECT_EQ(redraws, 1);
  });
}

}  // namespace
