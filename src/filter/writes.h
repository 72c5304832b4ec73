// The write task: the chunks of a task written out, at their places or in order.
#pragma once
#include "filter/pipeline.h"

// Writes the chunks of a write task, placed when they were taken: at their places, in as
// few writes as the pieces allow (a run of blanks is many pieces), or, where the output
// is not written at places, after what the output holds (on the calling thread, in
// order). Ends the run with "Illegal function call" after a chunk that stops it, and for
// a long line that differs the second time it is read.
void WriteChunks(Pipeline& p, const RingTask& task);
