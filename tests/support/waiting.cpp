/*
 * Polls a condition against a deadline counted from the start of the current test. A gtest
 * listener, registered while globals are initialised, resets the shared start time, so each test
 * gets the full limit.
 */
#include "support/waiting.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

std::chrono::steady_clock::time_point& TestStart() {
  static std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}

// Sets the clock of the limit at the start of every test.
struct RestartTestClock : ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { TestStart() = std::chrono::steady_clock::now(); }
};

const bool kTestClockListening = (::testing::UnitTest::GetInstance()->listeners().Append(new RestartTestClock), true);

}  // namespace

std::chrono::steady_clock::time_point TestDeadline() {
  static_cast<void>(kTestClockListening);
  return TestStart() + kTestLimit;
}

bool WaitUntil(const std::function<bool()>& done) {
  // The condition is looked at before the clock, so one that already holds succeeds even past the
  // deadline.
  while (!done()) {
    if (std::chrono::steady_clock::now() > TestDeadline()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
