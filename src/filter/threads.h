// Threads of the program's own, beside the one that reads and writes.
#pragma once
#include <pthread.h>

#include <csignal>
#include <cstddef>
#include <thread>
#include <utility>

#include "common/signals.h"

// Starts a thread with the signals from outside blocked: they are for the thread that
// reads, whose blocking calls they interrupt. The signals of a fault stay with the thread
// that faults, so that the run's crash handling still sees them.
template <typename... Args>
std::thread StartThread(Args&&... args) {
  sigset_t all, before;
  sigfillset(&all);
  for (const int fault : kFaultSignals) sigdelset(&all, fault);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    std::thread thread(std::forward<Args>(args)...);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
}

// The cores this process may keep busy: those it may run on, fewer when its control
// group allows less CPU time than that (at least 1).
std::size_t UsableCores();
