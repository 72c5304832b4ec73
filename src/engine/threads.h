// Threads of the program's own, beside the one that reads and writes.
#pragma once
#include <pthread.h>

#include <csignal>
#include <thread>
#include <utility>

// Starts a thread with every signal blocked: signals are for the thread that reads and
// writes, whose blocking calls they interrupt.
template <typename... Args>
std::thread StartThread(Args&&... args) {
  sigset_t all, before;
  sigfillset(&all);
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
