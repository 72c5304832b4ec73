// The work of the ring's tasks, and the threads beside the calling one that do them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "filter/pipeline.h"

// Codes, draws or writes the chunks of `task`, timed where the schedule needs the time.
// Returns the nanoseconds a timed write took (0 otherwise).
std::uint64_t DoTask(Pipeline& p, const RingTask& task);

// Starts `count` workers at seats 1, 2, ...: fewer when no more threads are to be had.
void StartWorkers(Pipeline& p, std::size_t count);
