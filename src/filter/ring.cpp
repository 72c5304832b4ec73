#include "filter/ring.h"

#include <algorithm>
#include <utility>

namespace {

// The policy with every entry given: those left out take their defaults.
RingPolicy Completed(RingPolicy policy, std::size_t stageCount, std::size_t seatCount) {
  policy.batch.resize(stageCount, 1);
  policy.wakeAfter.resize(stageCount, 1);
  policy.look.resize(seatCount, std::chrono::microseconds(0));
  return policy;
}

}  // namespace

SlotRing::SlotRing(std::size_t slotCount, std::size_t stageCount, std::size_t seatCount, RingPolicy policy,
                   std::vector<RingSemaphore> limits)
    : slotCount(slotCount),
      stageCount(stageCount),
      policy(Completed(std::move(policy), stageCount, seatCount)),
      slots(slotCount),
      next(stageCount, 0),
      seats(seatCount) {
  for (const RingSemaphore& limit : limits) semaphores.push_back({limit, 0});
}

void SlotRing::SetHooks(RingHook onTaken, RingHook onHanded) {
  MutexLock lock(mutex);
  onTake = std::move(onTaken);
  onHand = std::move(onHanded);
}

bool SlotRing::Ready(std::size_t stage) const {
  const Slot& slot = slots[next[stage] % slotCount];
  for (const Semaphore& semaphore : semaphores) {
    if (stage == semaphore.limits.first && semaphore.in >= semaphore.limits.most) return false;
  }
  return slot.stage == stage && !slot.busy;
}

// Whether the slots `stage` takes next are ready for it, as many as wake a seat that sleeps.
bool SlotRing::ReadyToWake(std::size_t stage) const {
  const std::size_t count = std::min(policy.wakeAfter[stage], slotCount);
  for (std::size_t k = 1; k < count; ++k) {
    const Slot& slot = slots[(next[stage] + k) % slotCount];
    if (slot.stage != stage || slot.busy) return false;
  }
  return true;
}

// Takes the ready slot `stage` takes next, and those after it that are ready for the
// stage too, up to its batch.
RingTask SlotRing::Take(std::size_t stage) {
  RingTask task;
  task.stage = stage;
  task.sequence = next[stage]++;
  task.slot = static_cast<std::size_t>(task.sequence % slotCount);
  slots[task.slot].busy = true;
  for (; task.count < policy.batch[stage]; ++task.count) {
    Slot& slot = slots[next[stage] % slotCount];
    if (slot.stage != stage || slot.busy) break;
    slot.busy = true;
    ++next[stage];
  }
  for (Semaphore& semaphore : semaphores) semaphore.in += stage == semaphore.limits.first ? 1 : 0;
  if (onTake) onTake(task);
  return task;
}

void SlotRing::Hand(const RingTask& task) {
  for (std::size_t k = 0; k < task.count; ++k) {
    Slot& slot = slots[SlotOf(task, k)];
    slot.busy = false;
    slot.stage = (task.stage + 1) % stageCount;
  }
  for (Semaphore& semaphore : semaphores) semaphore.in -= task.stage == semaphore.limits.last ? 1 : 0;
  if (onHand) onHand(task);
  if (task.stage == stageCount - 1) {
    through += task.count;
    ReleaseIfDrained();
  }
}

void SlotRing::ReleaseIfDrained() {
  if (drainSeat && through == next[0]) ReleaseSeat(*drainSeat);
}

// Calls one waiting seat for each stage that is ready and has no seat called for it yet,
// one that looks for a task before one that sleeps. A called seat that takes another
// stage calls the next one when it takes its task.
void SlotRing::CallForReady() {
  for (std::size_t stage = stageCount; stage-- > 0;) {
    if (!Ready(stage)) continue;
    const unsigned bit = 1u << stage;
    const bool wakes = ReadyToWake(stage);
    Seat* idle = nullptr;
    bool called = false;
    for (auto it = seats.rbegin(); it != seats.rend(); ++it) {
      Seat& seat = *it;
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
      idle->wake.NotifyOne();
    }
  }
}

// Lets the seat look for a task until it is called or `until`, without the lock, which
// it holds again after.
void SlotRing::Look(Seat& me, std::chrono::steady_clock::time_point until) {
  me.looking = true;
  me.poked.store(false, std::memory_order_relaxed);
  mutex.Unlock();
  for (unsigned round = 1; !me.poked.load(std::memory_order_acquire); ++round) {
    CpuPause();
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  mutex.Lock(policy.lockTries);
  me.looking = false;
}

// Takes a ready task among `stages`, those among `first` before the others, the highest
// stage first within each; false when none is ready.
bool SlotRing::TakeFirstReady(unsigned stages, unsigned first, RingTask& task) {
  for (const unsigned group : {stages & first, stages & ~first}) {
    for (std::size_t stage = stageCount; stage-- > 0;) {
      if (!(group & (1u << stage)) || !Ready(stage)) continue;
      task = Take(stage);
      return true;
    }
  }
  return false;
}

RingWait SlotRing::SwapTask(std::size_t seat, unsigned stages, const RingTask* done, RingTask& task,
                            std::chrono::milliseconds limit, unsigned first, unsigned waited) {
  MutexLock lock(mutex, policy.lockTries);
  if (done != nullptr) Hand(*done);
  const bool timed = limit != std::chrono::milliseconds::max();
  const auto deadline = timed ? std::chrono::steady_clock::now() + limit : std::chrono::steady_clock::time_point();
  Seat& me = seats[seat];
  me.stages = stages & waited;
  bool looked = policy.look[seat].count() == 0;
  for (bool last = false;;) {
    if (closed) {
      me.called = false;
      return RingWait::kClosed;
    }
    if (TakeFirstReady(stages, first, task)) {
      me.called = false;
      CallForReady();
      return RingWait::kTask;
    }
    if (last || me.released) {
      me.called = me.released = false;
      return RingWait::kNoTask;
    }
    me.called = false;
    me.waiting = true;
    CallForReady();  // what was handed on may be another seat's work
    if (!looked) {
      looked = true;
      const auto until = std::chrono::steady_clock::now() + policy.look[seat];
      Look(me, timed ? std::min(until, deadline) : until);
      if (timed) last = std::chrono::steady_clock::now() >= deadline;
    } else if (timed) {
      last = !me.wake.WaitUntil(mutex, deadline);
    } else {
      me.wake.Wait(mutex);
    }
    me.waiting = false;
  }
}

bool SlotRing::TakeReadyTask(unsigned stages, const RingTask* done, RingTask& task) {
  MutexLock lock(mutex, policy.lockTries);
  if (done != nullptr) Hand(*done);
  const bool took = !closed && TakeFirstReady(stages, 0, task);
  CallForReady();  // what was handed on may be another seat's work
  return took;
}

void SlotRing::ReleaseSeat(std::size_t seat) {
  Seat& it = seats[seat];
  it.released = true;
  it.poked.store(true, std::memory_order_release);
  it.wake.NotifyAll();
}

void SlotRing::ReleaseWhenDrained(std::size_t seat) {
  MutexLock lock(mutex);
  drainSeat = seat;
  ReleaseIfDrained();
}

bool SlotRing::Drained() {
  MutexLock lock(mutex);
  return through == next[0];
}

void SlotRing::Close(std::exception_ptr failed) {
  MutexLock lock(mutex);
  closed = true;
  if (failed && !failure) failure = failed;
  for (Seat& seat : seats) {
    seat.poked.store(true, std::memory_order_release);
    seat.wake.NotifyAll();
  }
}

std::exception_ptr SlotRing::Failure() {
  MutexLock lock(mutex);
  return failure;
}

SlotRing::SeatState SlotRing::SeatNow(std::size_t seat) {
  MutexLock lock(mutex);
  return {seats[seat].waiting, seats[seat].called};
}
