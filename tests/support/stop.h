// The stop that a piece of a run ends in.
#pragma once
#include <utility>

#include "common/runstop.h"

// Runs `body` and returns the RunStop that ended it; when it returns, a stop with status -1
// and no message.
template <typename Body>
RunStop StopOf(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const RunStop& stop) {
    return stop;
  }
  RunStop returned;
  returned.status = -1;
  return returned;
}
