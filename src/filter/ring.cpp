#include "filter/ring.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// A moment's pause in a loop that waits for another core.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Takes the ring's lock, trying for it a while first where the ring allows.
void Lock(SlotRing& ring, std::unique_lock<std::mutex>& lock) {
  for (unsigned tries = 0; tries < ring.lockTries; ++tries) {
    if (lock.try_lock()) return;
    Pause();
  }
  lock.lock();
}

bool Ready(const SlotRing& ring, std::size_t stage) {
  const SlotRing::Slot& slot = ring.slots[ring.next[stage] % ring.slots.size()];
  for (const SlotRing::Span& span : ring.spans) {
    if (stage == span.first && span.in >= span.most) return false;
  }
  return slot.stage == stage && !slot.busy;
}

// Whether the slots `stage` takes next are ready for it, as many as wake a seat that sleeps.
bool ReadyToWake(const SlotRing& ring, std::size_t stage) {
  const std::size_t count = std::min(ring.wakeAfter[stage], ring.slots.size());
  for (std::size_t k = 1; k < count; ++k) {
    const SlotRing::Slot& slot = ring.slots[(ring.next[stage] + k) % ring.slots.size()];
    if (slot.stage != stage || slot.busy) return false;
  }
  return true;
}

// Takes the ready slot `stage` takes next, and those after it that are ready for the
// stage too, up to its batch.
RingTask Take(SlotRing& ring, std::size_t stage) {
  RingTask task;
  task.stage = stage;
  task.sequence = ring.next[stage]++;
  task.slot = static_cast<std::size_t>(task.sequence % ring.slots.size());
  ring.slots[task.slot].busy = true;
  for (; task.count < ring.batch[stage]; ++task.count) {
    SlotRing::Slot& slot = ring.slots[ring.next[stage] % ring.slots.size()];
    if (slot.stage != stage || slot.busy) break;
    slot.busy = true;
    ++ring.next[stage];
  }
  for (SlotRing::Span& span : ring.spans) span.in += stage == span.first ? 1 : 0;
  if (ring.onTake) ring.onTake(task);
  return task;
}

void Hand(SlotRing& ring, const RingTask& task) {
  for (std::size_t k = 0; k < task.count; ++k) {
    SlotRing::Slot& slot = ring.slots[ring.SlotOf(task, k)];
    slot.busy = false;
    slot.stage = (task.stage + 1) % ring.stageCount;
  }
  for (SlotRing::Span& span : ring.spans) span.in -= task.stage == span.last ? 1 : 0;
  if (ring.onHand) ring.onHand(task);
}

// Calls one waiting seat for each stage that is ready and has no seat called for it yet,
// one that looks for a task before one that sleeps. A called seat that takes another
// stage calls the next one when it takes its task.
void CallForReady(SlotRing& ring) {
  for (std::size_t stage = ring.stageCount; stage-- > 0;) {
    if (!Ready(ring, stage)) continue;
    const unsigned bit = 1u << stage;
    const bool wakes = ReadyToWake(ring, stage);
    SlotRing::Seat* idle = nullptr;
    bool called = false;
    for (auto it = ring.seats.rbegin(); it != ring.seats.rend(); ++it) {
      SlotRing::Seat& seat = *it;
      if (!(seat.stages & bit) || !seat.waiting) continue;
      if (seat.called) {
        called = true;
        break;
      }
      if (!seat.looking && !wakes) continue;
      if (idle == nullptr || (seat.looking && !idle->looking)) idle = &seat;
    }
    if (called || idle == nullptr) continue;
    idle->called = true;
    if (idle->looking) {
      idle->poked.store(true, std::memory_order_release);
    } else {
      idle->wake.notify_one();
    }
  }
}

// Lets the seat look for a task until it is called or `until`, without the lock, which
// it holds again after.
void Look(SlotRing& ring, SlotRing::Seat& me, std::unique_lock<std::mutex>& lock,
          std::chrono::steady_clock::time_point until) {
  me.looking = true;
  me.poked.store(false, std::memory_order_relaxed);
  lock.unlock();
  for (unsigned round = 1; !me.poked.load(std::memory_order_acquire); ++round) {
    Pause();
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  Lock(ring, lock);
  me.looking = false;
}

// Takes a ready task among `stages`, those among `first` before the others, the highest
// stage first within each; false when none is ready.
bool TakeFirstReady(SlotRing& ring, unsigned stages, unsigned first, RingTask& task) {
  for (const unsigned group : {stages & first, stages & ~first}) {
    for (std::size_t stage = ring.stageCount; stage-- > 0;) {
      if (!(group & (1u << stage)) || !Ready(ring, stage)) continue;
      task = Take(ring, stage);
      return true;
    }
  }
  return false;
}

}  // namespace

SlotRing::SlotRing(std::size_t slotCount, std::size_t stages, std::size_t seatCount)
    : stageCount(stages), slots(slotCount), next(stages, 0), batch(stages, 1), wakeAfter(stages, 1), seats(seatCount) {}

RingWait SwapTask(SlotRing& ring, std::size_t seat, unsigned stages, const RingTask* done, RingTask& task,
                  std::chrono::milliseconds limit, unsigned first, unsigned waited) {
  std::unique_lock<std::mutex> lock(ring.mutex, std::defer_lock);
  Lock(ring, lock);
  if (done != nullptr) Hand(ring, *done);
  const bool timed = limit != std::chrono::milliseconds::max();
  const auto deadline = timed ? std::chrono::steady_clock::now() + limit : std::chrono::steady_clock::time_point();
  SlotRing::Seat& me = ring.seats[seat];
  me.stages = stages & waited;
  bool looked = me.look.count() == 0;
  for (bool last = false;;) {
    if (ring.closed) {
      me.called = false;
      return RingWait::kClosed;
    }
    if (TakeFirstReady(ring, stages, first, task)) {
      me.called = false;
      CallForReady(ring);
      return RingWait::kTask;
    }
    if (last || me.released) {
      me.called = me.released = false;
      return RingWait::kTimedOut;
    }
    me.called = false;
    me.waiting = true;
    CallForReady(ring);  // what was handed on may be another seat's work
    if (!looked) {
      looked = true;
      const auto until = std::chrono::steady_clock::now() + me.look;
      Look(ring, me, lock, timed ? std::min(until, deadline) : until);
      if (timed) last = std::chrono::steady_clock::now() >= deadline;
    } else if (timed) {
      last = me.wake.wait_until(lock, deadline) == std::cv_status::timeout;
    } else {
      me.wake.wait(lock);
    }
    me.waiting = false;
  }
}

bool TakeReadyTask(SlotRing& ring, unsigned stages, const RingTask* done, RingTask& task) {
  std::unique_lock<std::mutex> lock(ring.mutex, std::defer_lock);
  Lock(ring, lock);
  if (done != nullptr) Hand(ring, *done);
  const bool took = !ring.closed && TakeFirstReady(ring, stages, 0, task);
  CallForReady(ring);  // what was handed on may be another seat's work
  return took;
}

void ReleaseSeat(SlotRing& ring, std::size_t seat) {
  SlotRing::Seat& it = ring.seats[seat];
  it.released = true;
  it.poked.store(true, std::memory_order_release);
  it.wake.notify_all();
}

void CloseRing(SlotRing& ring, std::exception_ptr failure) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  ring.closed = true;
  if (failure && !ring.failure) ring.failure = failure;
  for (SlotRing::Seat& seat : ring.seats) {
    seat.poked.store(true, std::memory_order_release);
    seat.wake.notify_all();
  }
}

std::exception_ptr RingFailure(SlotRing& ring) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  return ring.failure;
}
