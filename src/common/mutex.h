// A lock and a wait on it, annotated for Clang's thread-safety analysis: what a lock
// guards is declared with GUARDED_BY, what a routine needs held with REQUIRES, and a
// Clang build checks every access against it. With another compiler the annotations
// compile away.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) THREAD_ANNOTATION(guarded_by(lock))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(lock) THREAD_ANNOTATION(lock_returned(lock))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

// A moment's pause in a loop that waits for another core.
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex.lock(); }
  // Tries for the lock `tries` times, pausing in between, before it sleeps for it: for a
  // lock held a moment only, where the thread has a core of its own.
  void Lock(unsigned tries) ACQUIRE() {
    for (unsigned k = 0; k < tries; ++k) {
      if (mutex.try_lock()) return;
      CpuPause();
    }
    mutex.lock();
  }
  void Unlock() RELEASE() { mutex.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex;
};

// Holds a lock for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m, unsigned tries = 0) ACQUIRE(m) : held(m) { held.Lock(tries); }
  ~MutexLock() RELEASE() { held.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& held;
};

// A wait for news that a lock guards: it lets the lock go while it waits, and holds it
// again when it returns (woken, on time, or spuriously).
class CondVar {
 public:
  void Wait(Mutex& m) REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.mutex, std::adopt_lock);
    wait.wait(lock);
    lock.release();
  }
  // False when `deadline` has passed.
  bool WaitUntil(Mutex& m, std::chrono::steady_clock::time_point deadline) REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.mutex, std::adopt_lock);
    const bool woken = wait.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void NotifyOne() { wait.notify_one(); }
  void NotifyAll() { wait.notify_all(); }

 private:
  std::condition_variable wait;
};
