// How tests wait: for the event itself, polling, until one generous limit counted from
// the start of the test. A busy machine only makes a test slower, and a program that hangs
// still fails it in the end.
#pragma once
#include <chrono>
#include <functional>

inline constexpr std::chrono::seconds kTestLimit{240};

// The moment the current test's limit runs out.
std::chrono::steady_clock::time_point TestDeadline();

// Polls until `done` holds, about every 10 ms; false once the test's limit has passed.
bool WaitUntil(const std::function<bool()>& done);
