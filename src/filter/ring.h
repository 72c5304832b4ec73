// Where the threads of the line loop meet: a fixed ring of slots, each passing through
// numbered stages in turn, every stage taking the slots in ring order, each task done by
// whichever thread is free to do it. A thread waits only when no task it may do is ready.
//
// Slots go through the stages 0, 1, ..., stages - 1 and then back to 0. A slot's next
// stage can be taken once its work on the stage before is handed on, and a stage takes
// the slots in ring order, so that stage 0 takes a slot only after the last stage is done
// with what it held before. A semaphore lets at most `most` tasks be in the stages `first`
// to `last` at a time (work there needs one of that many things, or may be done by one
// thread at a time). A stage may take several slots in one task, as many of those that
// follow as are ready for it when it is taken, up to its batch, one task in a semaphore
// however many slots it holds. The threads sit at numbered seats, each with its own wait;
// a task that seats of higher numbers wait for too wakes one of those first, so that
// seat 0 is woken for it only when none of them waits. A seat may look for a task a while
// before it sleeps: a task then calls a seat that looks before one that sleeps, by a flag
// that the seat watches instead of a wake-up.
//
// Who owns what, and the one lock:
// - The ring's lock guards every field of the ring that changes (the slots' stages, each
//   stage's next sequence, the semaphores' counts, the seats' waits, the hooks, closing).
//   Each method below says whether it takes the lock itself (EXCLUDES: it must not be held
//   then) or is called with it held (REQUIRES: from a hook). The lock is held a moment at
//   a time: while a task is handed on and the next one taken; a seat lets it go while it
//   sleeps or looks for a task. It is the only lock of the line loop: nothing that holds
//   it takes another, and no work on a slot is done under it.
// - The hooks run under the ring's lock, on the thread that takes or hands on the task,
//   once a task: what they keep may be guarded by the ring's lock (GUARDED_BY(ring.Guard())).
// - The work of a slot (in the line loop, its chunk) belongs to the thread that holds a
//   task for it, from the task's taking to its handing on, and to no other: it needs no
//   lock. Both happen under the ring's lock, so that the next thread to take the slot sees
//   all that the one before wrote.
// - A seat's flag that calls it while it looks is atomic: set under the ring's lock,
//   watched without it.
// - The policy is fixed when the ring is made, and read without the lock.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "common/mutex.h"

// The work of one stage on one slot.
struct RingTask {
  std::size_t stage = 0;
  std::uint64_t sequence = 0;  // what the slot holds: 0, 1, 2, ... in the order of stage 0
  std::size_t slot = 0;        // sequence modulo the number of slots
  std::size_t count = 1;       // the slots it holds: `slot` and those after it in ring order
};

// How a wait ended: with a task taken, with the ring closed, or with no task (its limit
// passed, or the seat was released).
enum class RingWait { kTask, kClosed, kNoTask };

// How the ring hands out its tasks: what it is tuned by, apart from what it does. Entries
// not given take the defaults.
struct RingPolicy {
  // Per stage: the most slots one task holds (1).
  std::vector<std::size_t> batch;
  // Per stage: a seat that sleeps is woken for the stage only once this many of the slots
  // it takes next are ready for it (1), so that a thread that keeps up with the others is
  // woken for a run of tasks, not for each. A seat that looks is called for one.
  std::vector<std::size_t> wakeAfter;
  // Per seat: how long it looks for a task before it sleeps (0: it sleeps at once); for a
  // seat whose thread has a core of its own.
  std::vector<std::chrono::microseconds> look;
  // How many times a thread tries for the ring's lock, pausing in between, before it
  // sleeps for it (the lock is held for a moment only): 0 where threads share cores.
  unsigned lockTries = 0;
};

// At most `most` tasks at a time in the stages `first` to `last`.
struct RingSemaphore {
  std::size_t first = 0, last = 0;
  std::size_t most = SIZE_MAX;
};

// Run under the ring's lock for a task taken or handed on.
using RingHook = std::function<void(const RingTask&)>;

class SlotRing {
 public:
  SlotRing(std::size_t slotCount, std::size_t stageCount, std::size_t seatCount, RingPolicy policy = {},
           std::vector<RingSemaphore> semaphores = {});
  SlotRing(const SlotRing&) = delete;
  SlotRing& operator=(const SlotRing&) = delete;

  // The lock that guards the ring, and what its hooks keep: for annotations only.
  const Mutex& Guard() const RETURN_CAPABILITY(mutex) { return mutex; }

  // Sets what runs for every task taken (in ring order within each stage: the place to
  // pass something on from one slot to the next) and handed on; before threads share the
  // ring. Takes the lock.
  void SetHooks(RingHook onTaken, RingHook onHanded) EXCLUDES(mutex);

  // The k-th of the slots that `task` holds.
  std::size_t SlotOf(const RingTask& task, std::size_t k) const { return (task.slot + k) % slotCount; }

  // Hands on `done` (when not null), then takes the next task for `seat` among `stages`
  // (bit s for stage s), waiting until one is ready, the ring is closed, or `limit` has
  // passed. The stages among `first` go before the others, and within each, the highest
  // ready stage first. The seat waits only for the stages among `waited`: the others it
  // takes when they are ready as it looks, but is never woken for them. Takes the lock.
  RingWait SwapTask(std::size_t seat, unsigned stages, const RingTask* done, RingTask& task,
                    std::chrono::milliseconds limit = std::chrono::milliseconds::max(), unsigned first = 0,
                    unsigned waited = ~0u) EXCLUDES(mutex);

  // Hands on `done` (when not null), then takes a task among `stages` when one is ready,
  // the highest stage first; true when it took one. Never waits. Takes the lock.
  bool TakeReadyTask(unsigned stages, const RingTask* done, RingTask& task) EXCLUDES(mutex);

  // Ends the present or next wait of `seat` that finds no task ready, with kNoTask: for
  // news that is no task. Requires the lock: from a hook.
  void ReleaseSeat(std::size_t seat) REQUIRES(mutex);

  // Releases `seat` once every slot stage 0 has taken is handed on by the last stage (at
  // once when they are): for the end of the work, once stage 0 takes no more. Takes the lock.
  void ReleaseWhenDrained(std::size_t seat) EXCLUDES(mutex);
  // Whether every slot stage 0 has taken is handed on by the last stage. Takes the lock.
  bool Drained() EXCLUDES(mutex);

  // Closes the ring: waits end with kClosed, and no task is taken any more. With a failure
  // (of a task that cannot be done), the first one is kept for Failure. Takes the lock.
  void Close(std::exception_ptr failure = nullptr) EXCLUDES(mutex);
  // The failure the ring was closed with, if any. Takes the lock.
  std::exception_ptr Failure() EXCLUDES(mutex);

  // Runs `look` under the ring's lock, as a hook runs, and returns what it returns: for a
  // thread that holds no task to read what the hooks keep. `look` says REQUIRES(ring.Guard()).
  template <typename Look>
  auto Locked(Look&& look) EXCLUDES(mutex) NO_THREAD_SAFETY_ANALYSIS {
    MutexLock lock(mutex);
    return look();
  }

  // Whether `seat` waits now, and whether it was called for a task (for tests). Takes the lock.
  struct SeatState {
    bool waiting = false;
    bool called = false;
  };
  SeatState SeatNow(std::size_t seat) EXCLUDES(mutex);

 private:
  struct Slot {
    std::size_t stage = 0;
    bool busy = false;  // taken for its stage, not yet handed on
  };
  // Under the ring's lock (the seats are guarded as a whole), but for `poked`.
  struct Seat {
    CondVar wake;         // waited on and notified under the lock
    unsigned stages = 0;  // the stages it waits for, bit s for stage s (it may take others)
    bool waiting = false;
    bool called = false;  // woken for a task that is ready
    bool looking = false;
    bool released = false;           // its wait ends without a task (ReleaseSeat)
    std::atomic<bool> poked{false};  // called while it looks: set under the lock, watched without it
  };
  struct Semaphore {
    RingSemaphore limits;
    std::size_t in = 0;  // the tasks in it now
  };

  bool Ready(std::size_t stage) const REQUIRES(mutex);
  bool ReadyToWake(std::size_t stage) const REQUIRES(mutex);
  RingTask Take(std::size_t stage) REQUIRES(mutex);
  void Hand(const RingTask& task) REQUIRES(mutex);
  void CallForReady() REQUIRES(mutex);
  void Look(Seat& me, std::chrono::steady_clock::time_point until) REQUIRES(mutex);
  bool TakeFirstReady(unsigned stages, unsigned first, RingTask& task) REQUIRES(mutex);
  void ReleaseIfDrained() REQUIRES(mutex);

  const std::size_t slotCount;
  const std::size_t stageCount;
  const RingPolicy policy;  // every entry given, fixed

  mutable Mutex mutex;
  std::vector<Slot> slots GUARDED_BY(mutex);
  std::vector<std::uint64_t> next GUARDED_BY(mutex);  // per stage: the sequence it takes next
  std::uint64_t through GUARDED_BY(mutex) = 0;        // the slots the last stage has handed on
  std::vector<Semaphore> semaphores GUARDED_BY(mutex);
  std::vector<Seat> seats GUARDED_BY(mutex);
  std::optional<std::size_t> drainSeat GUARDED_BY(mutex);  // released once drained
  RingHook onTake GUARDED_BY(mutex);
  RingHook onHand GUARDED_BY(mutex);
  bool closed GUARDED_BY(mutex) = false;
  std::exception_ptr failure GUARDED_BY(mutex);
};
