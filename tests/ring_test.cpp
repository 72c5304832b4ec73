#include "filter/ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kStages = 4;
constexpr unsigned kOwn = 1u << 0 | 1u << 3;   // the first and last stages: the calling thread's
constexpr unsigned kWork = 1u << 1 | 1u << 2;  // the stages between: any thread's

// What passes through the ring in a test: per slot, the sequence it holds and the stages
// it went through; along the ring, a value handed on from slot to slot at stage 2.
struct Pass {
  std::size_t spanMost = SIZE_MAX;    // at most this many slots in stages 1 and 2 at a time
  std::size_t drawMost = SIZE_MAX;    // at most this many in stage 2
  std::chrono::microseconds look{0};  // how long the workers look for a task before they sleep
  std::size_t lastBatch = 1;          // the most slots a task of the last stage holds
  std::size_t mostBatch = 0;          // the most it held
  std::atomic<std::size_t> inSpan{0}, mostInSpan{0}, inDraw{0}, mostInDraw{0};
  std::vector<std::uint64_t> holds;
  std::vector<std::size_t> stageDone;
  std::vector<std::uint64_t> carried;
  std::uint64_t carry = 0;
  std::vector<std::uint64_t> taken[kStages];  // the sequences each stage took, in order
};

// Some work whose length differs from task to task, so that tasks end out of order.
void Spin(std::uint64_t sequence) {
  volatile std::uint64_t x = sequence;
  for (std::uint64_t i = 0; i < (sequence * 7919) % 2000; ++i) x = x * 31 + i;
}

void DoTask(Pass& pass, const RingTask& task) {
  ASSERT_EQ(task.slot, task.sequence % pass.holds.size());
  for (std::size_t k = 0; k < task.count; ++k) {
    const std::uint64_t sequence = task.sequence + k;
    const std::size_t slot = static_cast<std::size_t>(sequence % pass.holds.size());
    ASSERT_EQ(pass.stageDone[slot], task.stage) << "slot " << slot << " skipped a stage";
    if (task.stage == 0) pass.holds[slot] = sequence;
    ASSERT_EQ(pass.holds[slot], sequence);
    Spin(sequence);
    pass.stageDone[slot] = (task.stage + 1) % kStages;
  }
}

void Worker(SlotRing& ring, Pass& pass, std::size_t seat) {
  RingTask task, done;
  const RingTask* handed = nullptr;
  while (ring.SwapTask(seat, kWork, handed, task) == RingWait::kTask) {
    EXPECT_TRUE(kWork & (1u << task.stage)) << "a worker took stage " << task.stage;
    DoTask(pass, task);
    done = task;
    handed = &done;
  }
}

// Runs `count` sequences through a ring of `slots` slots with `workers` threads beside
// the calling one, which fills and empties the slots (and does the rest too when alone).
void RunRing(std::size_t slots, std::size_t workers, std::uint64_t count, Pass& pass) {
  RingPolicy policy;
  policy.batch = {1, 1, 1, pass.lastBatch};
  if (pass.look.count() > 0) {
    policy.lockTries = 100;
    policy.look.assign(workers + 1, pass.look);
    policy.look[0] = 0us;
  }
  SlotRing ring(slots, kStages, workers + 1, policy, {{1, 2, pass.spanMost}, {2, 2, pass.drawMost}});
  pass.holds.assign(slots, 0);
  pass.stageDone.assign(slots, 0);
  pass.carried.assign(count, 0);
  const auto enter = [](std::atomic<std::size_t>& in, std::atomic<std::size_t>& most) {
    const std::size_t now = ++in;
    if (now > most) most = now;
  };
  const auto onTake = [&](const RingTask& task) {
    for (std::size_t k = 0; k < task.count; ++k) pass.taken[task.stage].push_back(task.sequence + k);
    pass.mostBatch = std::max(pass.mostBatch, task.count);
    if (task.stage == 2) pass.carried[task.sequence] = pass.carry += task.sequence;
    if (task.stage == 1) enter(pass.inSpan, pass.mostInSpan);
    if (task.stage == 2) enter(pass.inDraw, pass.mostInDraw);
  };
  const auto onHand = [&](const RingTask& task) {
    if (task.stage == 2) {
      --pass.inSpan;
      --pass.inDraw;
    }
  };
  ring.SetHooks(onTake, onHand);
  std::vector<std::thread> threads;
  for (std::size_t seat = 1; seat <= workers; ++seat)
    threads.emplace_back(Worker, std::ref(ring), std::ref(pass), seat);
  const unsigned own = kOwn | (workers == 0 ? kWork : 0u);
  std::uint64_t filled = 0, emptied = 0;
  RingTask task, done;
  const RingTask* handed = nullptr;
  while (emptied < count) {
    const unsigned stages = own & ~(filled == count ? 1u : 0u);
    const RingWait wait = ring.SwapTask(0, stages, handed, task, 60s);
    ASSERT_EQ(wait, RingWait::kTask);
    ASSERT_TRUE(stages & (1u << task.stage));
    DoTask(pass, task);
    if (task.stage == 0) ++filled;
    if (task.stage == 3) {
      ASSERT_EQ(task.sequence, emptied) << "emptied out of order";
      emptied += task.count;
    }
    done = task;
    handed = &done;
  }
  ring.Close();
  for (std::thread& thread : threads) thread.join();
}

// Every sequence goes through every stage once, in order; each stage takes the sequences in
// order; the value handed on at a stage follows the order too; no more slots than allowed
// are between stages 1 and 2, or in stage 2; whatever the threads, sleeping or looking for
// a task before they sleep, and whether the last stage takes several slots at once.
TEST(SlotRing, EveryStageTakesTheSlotsInOrder) {
  const std::uint64_t count = 3000;
  struct Shape {
    std::size_t slots, workers, spanMost, drawMost;
    std::chrono::microseconds look;
    std::size_t lastBatch = 1;
  };
  for (const Shape& shape : {Shape{1, 0, 1, 1, 0us}, Shape{3, 0, 2, 1, 0us}, Shape{1, 1, 1, 1, 0us},
                             Shape{2, 3, 2, 2, 0us}, Shape{5, 4, 5, 5, 0us}, Shape{8, 7, 3, 1, 0us},
                             Shape{12, 5, 1, 1, 0us}, Shape{8, 7, 4, 1, 50us}, Shape{5, 3, 5, 5, 1000us},
                             Shape{3, 0, 2, 1, 0us, 3}, Shape{8, 7, 4, 2, 0us, 4}, Shape{12, 5, 6, 6, 50us, 20}}) {
    SCOPED_TRACE(std::to_string(shape.slots) + " slots, " + std::to_string(shape.workers) + " workers, " +
                 std::to_string(shape.spanMost) + " in the span, " + std::to_string(shape.drawMost) +
                 " in stage 2, looking " + std::to_string(shape.look.count()) + " us, " +
                 std::to_string(shape.lastBatch) + " slots a task at the last stage");
    Pass pass;
    pass.spanMost = shape.spanMost;
    pass.drawMost = shape.drawMost;
    pass.look = shape.look;
    pass.lastBatch = shape.lastBatch;
    RunRing(shape.slots, shape.workers, count, pass);
    EXPECT_LE(pass.mostInSpan, shape.spanMost);
    EXPECT_LE(pass.mostInDraw, shape.drawMost);
    EXPECT_LE(pass.mostBatch, std::min(shape.lastBatch, shape.slots));
    for (std::size_t stage = 0; stage < kStages; ++stage) {
      ASSERT_EQ(pass.taken[stage].size(), count);
      for (std::uint64_t i = 0; i < count; ++i) ASSERT_EQ(pass.taken[stage][i], i) << "stage " << stage;
    }
    for (std::uint64_t i = 0; i < count; ++i) ASSERT_EQ(pass.carried[i], i * (i + 1) / 2);
  }
}

TEST(SlotRing, AWaitWithNothingReadyEndsAfterItsLimit) {
  for (const auto look : {0us, std::chrono::microseconds(1h)}) {  // a look ends at the limit too
    SCOPED_TRACE(look.count());
    RingPolicy policy;
    policy.look = {look};
    SlotRing ring(2, kStages, 1, policy);
    RingTask task;
    // Stage 3 has nothing before stage 0 has filled a slot.
    EXPECT_EQ(ring.SwapTask(0, 1u << 3, nullptr, task, 1ms), RingWait::kNoTask);
    EXPECT_EQ(ring.SwapTask(0, 1u << 0, nullptr, task, 1ms), RingWait::kTask);
    EXPECT_EQ(task.sequence, 0u);
    // The slot filled but not handed on: its next stage is not ready yet.
    EXPECT_EQ(ring.SwapTask(0, 1u << 1, nullptr, task, 1ms), RingWait::kNoTask);
  }
}

// Moves the slot that `stage` takes next on to the stage after it.
void Through(SlotRing& ring, std::size_t stage) {
  RingTask task, none;
  ASSERT_TRUE(ring.TakeReadyTask(1u << stage, nullptr, task));
  ASSERT_EQ(task.count, 1u);
  ring.TakeReadyTask(0, &task, none);
}

// A stage with a batch takes, with the slot it takes next, those after it that are ready
// for it too, up to its batch: one task, once in a span, handed on whole.
TEST(SlotRing, ABatchTakesTheReadySlotsThatFollow) {
  RingPolicy policy;
  policy.batch = {1, 1, 1, 3};
  SlotRing ring(4, kStages, 1, policy, {{3, 3, 1}});
  std::vector<std::size_t> counts;
  ring.SetHooks({}, [&](const RingTask& task) { counts.push_back(task.count); });
  for (int k = 0; k < 4; ++k) Through(ring, 0);
  for (int k = 0; k < 3; ++k) Through(ring, 1);
  for (int k = 0; k < 2; ++k) Through(ring, 2);
  // Slots 0 and 1 are ready for stage 3; slot 2 is in stage 2.
  RingTask batch, task;
  ASSERT_TRUE(ring.TakeReadyTask(1u << 3, nullptr, batch));
  EXPECT_EQ(batch.sequence, 0u);
  EXPECT_EQ(batch.count, 2u);
  Through(ring, 2);
  EXPECT_FALSE(ring.TakeReadyTask(1u << 3, nullptr, task)) << "the span holds one task";
  // Handed on, both slots are ready for stage 0 again.
  counts.clear();
  ASSERT_TRUE(ring.TakeReadyTask(1u << 0, &batch, task));
  EXPECT_EQ(counts, std::vector<std::size_t>{2});
  EXPECT_EQ(task.sequence, 4u);
  EXPECT_EQ(task.count, 1u);  // stage 0 takes one slot at a time
  ASSERT_TRUE(ring.TakeReadyTask(1u << 3, nullptr, batch));
  EXPECT_EQ(batch.sequence, 2u);
  EXPECT_EQ(batch.count, 1u);  // slot 3 is still in stage 1
}

// Taking only what is ready hands the task done on and never waits.
TEST(SlotRing, TakingWhatIsReadyNeverWaits) {
  SlotRing ring(2, kStages, 1);
  RingTask task, filled;
  EXPECT_FALSE(ring.TakeReadyTask(1u << 1, nullptr, task));
  ASSERT_TRUE(ring.TakeReadyTask(1u << 0, nullptr, filled));
  EXPECT_EQ(filled.sequence, 0u);
  // Handing the filled slot on makes its next stage ready, taken in the same call.
  ASSERT_TRUE(ring.TakeReadyTask(1u << 1, &filled, task));
  EXPECT_EQ(task.stage, 1u);
  EXPECT_EQ(task.sequence, 0u);
  ring.Close();
  EXPECT_FALSE(ring.TakeReadyTask(1u << 0, nullptr, task));
}

// The stages asked for first go before the others; otherwise the highest ready one does.
TEST(SlotRing, TheStagesAskedForFirstGoFirst) {
  for (const unsigned first : {0u, 1u << 0}) {
    SCOPED_TRACE(first);
    SlotRing ring(2, kStages, 1);
    RingTask filled, task;
    ASSERT_EQ(ring.SwapTask(0, 1u << 0, nullptr, filled, 1ms), RingWait::kTask);
    // Slot 0 is ready for stage 1, slot 1 for stage 0.
    ASSERT_EQ(ring.SwapTask(0, 1u << 0 | 1u << 1, &filled, task, 1ms, first), RingWait::kTask);
    EXPECT_EQ(task.stage, first != 0 ? 0u : 1u);
    EXPECT_EQ(task.sequence, first != 0 ? 1u : 0u);
  }
}

// How a seat waits in a test: the stages it takes, those it takes first, and those it
// waits for.
struct SeatWait {
  std::size_t seat = 0;
  unsigned stages = 0, first = 0, waited = ~0u;
};

// Lets each of `waits` wait in the ring on a thread of its own, then calls `ready`, which
// makes one task ready, and returns the seat that took it; the ring is closed after.
int SeatThatTakes(SlotRing& ring, const std::vector<SeatWait>& waits, const std::function<void()>& ready) {
  std::atomic<int> tookAt{-1};
  std::vector<std::thread> waiting;
  for (const SeatWait& wait : waits) {
    waiting.emplace_back([&ring, &tookAt, wait] {
      RingTask task;
      if (ring.SwapTask(wait.seat, wait.stages, nullptr, task, std::chrono::milliseconds::max(), wait.first,
                        wait.waited) == RingWait::kTask)
        tookAt = static_cast<int>(wait.seat);
    });
  }
  const auto allWait = [&] {
    for (const SeatWait& wait : waits)
      if (!ring.SeatNow(wait.seat).waiting) return false;
    return true;
  };
  while (!allWait()) std::this_thread::yield();
  ready();
  while (tookAt < 0) std::this_thread::yield();
  ring.Close();
  for (std::thread& thread : waiting) thread.join();
  return tookAt;
}

// A task that a worker and seat 0 both wait for wakes the worker: seat 0, the calling
// thread's, is kept for what only it does.
TEST(SlotRing, ATaskWakesAWorkerBeforeSeatZero) {
  SlotRing ring(2, kStages, 3);
  RingTask filled, none;
  ASSERT_TRUE(ring.TakeReadyTask(1u << 0, nullptr, filled));
  // Slot 0 made ready for stage 1.
  EXPECT_EQ(SeatThatTakes(ring, {{0, kWork}, {1, kWork}}, [&] { ring.TakeReadyTask(0, &filled, none); }), 1);
}

// A seat that looks for a task is called before one that sleeps, whatever their numbers,
// and takes it without a wake-up.
TEST(SlotRing, ASeatThatLooksIsCalledFirst) {
  for (const std::size_t looking : {1u, 2u}) {
    SCOPED_TRACE(looking);
    RingPolicy policy;
    policy.look.assign(3, 0us);
    policy.look[looking] = 1h;  // ends only when it is called
    SlotRing ring(2, kStages, 3, policy);
    RingTask filled, none;
    ASSERT_TRUE(ring.TakeReadyTask(1u << 0, nullptr, filled));
    EXPECT_EQ(SeatThatTakes(ring, {{1, kWork}, {2, kWork}}, [&] { ring.TakeReadyTask(0, &filled, none); }),
              static_cast<int>(looking));
  }
}

// A seat asleep is woken for a stage with a wake-after only once that many of the slots the
// stage takes next are ready; a seat that looks takes the first at once.
TEST(SlotRing, AWakeAfterWakesASleeperForARun) {
  for (const bool looks : {false, true}) {
    SCOPED_TRACE(looks ? "looking" : "asleep");
    RingPolicy policy;
    policy.wakeAfter = {3, 1};
    if (looks) policy.look = {0us, 1h};  // ends only when it is called
    SlotRing ring(4, 2, 2, policy);
    RingTask filled[4], task;
    for (RingTask& slot : filled) ASSERT_TRUE(ring.TakeReadyTask(1u << 0, nullptr, slot));
    for (std::size_t k = 0; k < 4; ++k) ASSERT_TRUE(ring.TakeReadyTask(1u << 1, &filled[k], filled[k]));
    // Every slot is in stage 1, taken: none is ready for stage 0.
    std::atomic<bool> took{false};
    std::thread waiting([&] {
      if (ring.SwapTask(1, 1u << 0, nullptr, task) == RingWait::kTask) took = true;
    });
    while (!ring.SeatNow(1).waiting) std::this_thread::yield();
    RingTask none;
    ring.TakeReadyTask(0, &filled[0], none);
    if (!looks) {
      for (std::size_t k = 1; k < 3; ++k) {
        const SlotRing::SeatState seat = ring.SeatNow(1);
        if (!seat.waiting) break;  // woken by the system, not the ring: it took the first
        EXPECT_FALSE(seat.called) << k << " slots ready";
        ring.TakeReadyTask(0, &filled[k], none);
      }
    }
    waiting.join();
    EXPECT_TRUE(took);
    EXPECT_EQ(task.sequence, 4u);
  }
}

// A stage a seat takes but does not wait for is taken when it is ready as the seat looks;
// once the seat waits, such a task wakes a seat that waits for it.
TEST(SlotRing, AStageNotWaitedForIsTakenOnlyWhenReady) {
  constexpr unsigned kDraw = 1u << 2;
  {
    SlotRing ring(2, kStages, 1);
    RingTask filled, coded, task;
    ASSERT_TRUE(ring.TakeReadyTask(1u << 0, nullptr, filled));
    ASSERT_TRUE(ring.TakeReadyTask(1u << 1, &filled, coded));
    // Slot 0 ready for stage 2, which the seat takes without waiting for it.
    ASSERT_EQ(ring.SwapTask(0, kWork, &coded, task, 1ms, 1u << 1, 1u << 1), RingWait::kTask);
    EXPECT_EQ(task.stage, 2u);
  }
  SlotRing ring(2, kStages, 2);
  RingTask filled, coded, none;
  ASSERT_TRUE(ring.TakeReadyTask(1u << 0, nullptr, filled));
  ASSERT_TRUE(ring.TakeReadyTask(1u << 1, &filled, coded));
  // Slot 0 made ready for stage 2, which seat 1 takes but does not wait for.
  EXPECT_EQ(
      SeatThatTakes(ring, {{0, kDraw}, {1, kWork, 1u << 1, 1u << 1}}, [&] { ring.TakeReadyTask(0, &coded, none); }), 0);
}

// Lets `seat` wait for `stages` on a thread of its own while `meanwhile` runs, and returns
// how its wait ended; a wait that has not ended within a minute is ended by closing the ring.
RingWait WaitWhile(SlotRing& ring, std::size_t seat, unsigned stages, const std::function<void()>& meanwhile) {
  std::promise<RingWait> ended;
  std::thread waiter([&] {
    RingTask task;
    ended.set_value(ring.SwapTask(seat, stages, nullptr, task));
  });
  meanwhile();
  std::future<RingWait> result = ended.get_future();
  if (result.wait_for(60s) != std::future_status::ready) ring.Close();
  const RingWait wait = result.get();
  waiter.join();
  return wait;
}

// A seat released from another thread's hand-over (under the ring's lock, as a hook runs)
// ends its wait with nothing taken, however long the wait would be, sleeping or looking;
// a release that comes before the wait ends the next wait that finds nothing.
TEST(SlotRing, AReleasedSeatEndsItsWaitWithoutATask) {
  for (const auto look : {0us, std::chrono::microseconds(1h)}) {
    SCOPED_TRACE(look.count());
    RingPolicy policy;
    policy.look = {look, 0us};
    SlotRing ring(2, kStages, 2, policy);
    ring.SetHooks({}, [&](const RingTask& handed) REQUIRES(ring.Guard()) {
      if (handed.stage == 0) ring.ReleaseSeat(0);
    });
    RingTask filled, second, none;
    ASSERT_TRUE(ring.TakeReadyTask(1u << 0, nullptr, filled));
    ASSERT_TRUE(ring.TakeReadyTask(1u << 0, nullptr, second));
    // Seat 0 waits for stage 3, which nothing makes ready; another thread hands slot 0 on.
    EXPECT_EQ(WaitWhile(ring, 0, 1u << 3, [&] { ring.TakeReadyTask(0, &filled, none); }), RingWait::kNoTask);
    // Released before it waits: the next wait that finds nothing ends at once.
    ring.TakeReadyTask(0, &second, none);
    EXPECT_EQ(WaitWhile(ring, 0, 1u << 3, [] {}), RingWait::kNoTask);
  }
}

// A seat to be released once the ring is drained is released by the last stage's hand-over
// of the last slot stage 0 took, on whichever thread; at once when it is drained already.
TEST(SlotRing, TheLastHandOverReleasesTheSeatThatWaitsForTheDrain) {
  SlotRing ring(3, 2, 2);
  RingTask filled[2], last[2], none;
  for (RingTask& slot : filled) ASSERT_TRUE(ring.TakeReadyTask(1u << 0, nullptr, slot));
  for (std::size_t k = 0; k < 2; ++k) ASSERT_TRUE(ring.TakeReadyTask(1u << 1, &filled[k], last[k]));
  ring.ReleaseWhenDrained(0);
  // Seat 0 waits for no stage: only the release ends its wait.
  EXPECT_EQ(WaitWhile(ring, 0, 0,
                      [&] {
                        ring.TakeReadyTask(0, &last[0], none);
                        EXPECT_FALSE(ring.Drained()) << "a slot is still in the last stage";
                        ring.TakeReadyTask(0, &last[1], none);
                        EXPECT_TRUE(ring.Drained());
                      }),
            RingWait::kNoTask);
  ring.ReleaseWhenDrained(0);
  EXPECT_EQ(WaitWhile(ring, 0, 0, [] {}), RingWait::kNoTask) << "drained already: released at once";
}

// Closing the ring ends every wait, with the first failure kept.
TEST(SlotRing, ClosingEndsTheWaitsAndKeepsTheFirstFailure) {
  RingPolicy policy;
  policy.look = {0us, 0us, 1h};  // a look ends too
  SlotRing ring(2, kStages, 3, policy);
  std::atomic<int> ended{0};
  std::vector<std::thread> waiting;
  for (std::size_t seat = 1; seat <= 2; ++seat) {
    waiting.emplace_back([&, seat] {
      RingTask task;
      EXPECT_EQ(ring.SwapTask(seat, kWork, nullptr, task), RingWait::kClosed);
      ++ended;
    });
  }
  ring.Close(std::make_exception_ptr(std::runtime_error("first")));
  ring.Close(std::make_exception_ptr(std::runtime_error("second")));
  for (std::thread& thread : waiting) thread.join();
  EXPECT_EQ(ended, 2);
  RingTask task;
  EXPECT_EQ(ring.SwapTask(0, kOwn, nullptr, task), RingWait::kClosed);
  try {
    std::rethrow_exception(ring.Failure());
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "first");
  }
}

}  // namespace
