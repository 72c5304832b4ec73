// Where the threads of the line loop meet: a fixed ring of slots, each passing through
// numbered stages in turn, every stage taking the slots in ring order, each task done by
// whichever thread is free to do it. A thread waits only when no task it may do is ready.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

// The work of one stage on one slot.
struct RingTask {
  std::size_t stage = 0;
  std::uint64_t sequence = 0;  // what the slot holds: 0, 1, 2, ... in the order of stage 0
  std::size_t slot = 0;        // sequence modulo the number of slots
  std::size_t count = 1;       // the slots it holds: `slot` and those after it in ring order
};

// Slots go through the stages 0, 1, ..., stages - 1 and then back to 0. A slot's next
// stage can be taken once its work on the stage before is handed on, and a stage takes
// the slots in ring order, so that stage 0 takes a slot only after the last stage is done
// with what it held before. For each span, at most `most` tasks are in the stages `first`
// to `last` at a time (work there needs one of that many things, or may be done by one
// thread at a time). A stage may take several slots in one task, as many of those that
// follow as are ready for it when it is taken, up to its `batch`, one task in the spans
// however many slots it holds. The threads sit at numbered seats, each with its own wait;
// a task that seats of higher numbers wait for too wakes one of those first, so that
// seat 0 is woken for it only when none of them waits. A seat may look for a task a while
// before it sleeps: a task then calls a seat that looks before one that sleeps, by a flag
// that the seat watches instead of a wake-up.
struct SlotRing {
  SlotRing(std::size_t slotCount, std::size_t stageCount, std::size_t seatCount);
  SlotRing(const SlotRing&) = delete;
  SlotRing& operator=(const SlotRing&) = delete;
  // The k-th of the slots that `task` holds.
  std::size_t SlotOf(const RingTask& task, std::size_t k) const { return (task.slot + k) % slots.size(); }

  struct Slot {
    std::size_t stage = 0;
    bool busy = false;  // taken for its stage, not yet handed on
  };
  struct Seat {
    std::condition_variable wake;
    unsigned stages = 0;   // the stages it waits for, bit s for stage s (it may take others)
    bool waiting = false;
    bool called = false;   // woken for a task that is ready
    // How long it looks for a task before it sleeps (0: it sleeps at once); for a seat
    // whose thread has a core of its own.
    std::chrono::microseconds look{0};
    bool looking = false;
    std::atomic<bool> poked{false};  // called while it looks
    bool released = false;           // its wait ends without a task (ReleaseSeat)
  };

  std::mutex mutex;
  std::size_t stageCount;
  std::vector<Slot> slots;
  std::vector<std::uint64_t> next;  // per stage: the sequence it takes next
  std::vector<std::size_t> batch;   // per stage: the most slots one task holds (1 unless set)
  // Per stage: a seat that sleeps is woken for the stage only once this many of the slots it
  // takes next are ready for it (1 unless set), so that a thread that keeps up with the
  // others is woken for a run of tasks, not for each. A seat that looks is called for one.
  std::vector<std::size_t> wakeAfter;
  std::vector<Seat> seats;
  struct Span {
    std::size_t first = 0, last = 0;
    std::size_t most = SIZE_MAX;
    std::size_t in = 0;  // the tasks in it now
  };
  std::vector<Span> spans;
  // How many times a thread tries for the ring's lock, pausing in between, before it
  // sleeps for it (the lock is held for a moment only): 0 where threads share cores.
  unsigned lockTries = 0;
  // Run under the ring's lock for every task taken (in ring order within each stage: the
  // place to pass something on from one slot to the next) and handed on, once a task for
  // all the slots it holds.
  std::function<void(const RingTask&)> onTake;
  std::function<void(const RingTask&)> onHand;
  bool closed = false;
  std::exception_ptr failure;
};

enum class RingWait { kTask, kClosed, kTimedOut };

// Hands on `done` (when not null), then takes the next task for `seat` among `stages`
// (bit s for stage s), waiting until one is ready, the ring is closed, or `limit` has
// passed. The stages among `first` go before the others, and within each, the highest
// ready stage first. The seat waits only for the stages among `waited`: the others it
// takes when they are ready as it looks, but is never woken for them.
RingWait SwapTask(SlotRing& ring, std::size_t seat, unsigned stages, const RingTask* done, RingTask& task,
                  std::chrono::milliseconds limit = std::chrono::milliseconds::max(), unsigned first = 0,
                  unsigned waited = ~0u);

// Hands on `done` (when not null), then takes a task among `stages` when one is ready, the
// highest stage first; true when it took one. Never waits.
bool TakeReadyTask(SlotRing& ring, unsigned stages, const RingTask* done, RingTask& task);

// Ends the present or next wait of `seat` that finds no task ready, with kTimedOut: for
// news that is no task (for example, that the last of the work is done). Only with the
// ring's lock held, as in onTake and onHand.
void ReleaseSeat(SlotRing& ring, std::size_t seat);

// Closes the ring: waits end with kClosed, and no task is taken any more. With a failure
// (of a task that cannot be done), the first one is kept for RingFailure.
void CloseRing(SlotRing& ring, std::exception_ptr failure = nullptr);

// The failure the ring was closed with, if any.
std::exception_ptr RingFailure(SlotRing& ring);
