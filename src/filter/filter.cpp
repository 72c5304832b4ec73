// In the line loop the calling thread reads the input into the free slots of a ring a
// chunk at a time, each chunk cut where a line ends or, in a line longer than a chunk,
// where no match can span the cut. Any thread codes a chunk as soon as it is read, apart
// from the chunks around it, and so learns how many draws it takes. As the chunks are
// taken for drawing, in order, each one's first random state follows from the chunk
// before it by a jump ahead over that chunk's draws, so any thread draws a chunk as soon
// as those before it are coded. The chunks drawn are written in order by the calling
// thread, or, where the output is a regular file and workers run, at places given to them
// in order by whichever thread takes them for writing. With one thread the calling thread
// does every task itself, and rules that only the plain passes can run take one line
// after another.
//
// plan.h sizes the ring, schedule.h says which thread takes which task when, ring.h is
// the mechanism, pipeline.h what the ring's hooks keep, writes.h the write task, tasks.h
// the other tasks and the workers, caller.h the calling thread's part.
#include "filter/filter.h"

#include <exception>

#include "common/runstop.h"
#include "common/signals.h"
#include "engine/parallel.h"
#include "filter/caller.h"
#include "filter/input.h"
#include "filter/pipeline.h"
#include "filter/plan.h"
#include "filter/tasks.h"

namespace {

// Rules whose patterns hold a byte 0 match no line (lines hold no such byte) but can only
// run the plain passes: one line after another.
void FilterPlain(LineReader& input, LineWriter& output, LineEngineHandle& engine, RandomSource& random,
                 const FilterShape& shape) {
  Bytes line;
  std::uint64_t reported = 0;
  std::int64_t number = 0;
  do {
    CheckStopSignal();
    if (shape.progress && input.bytesRead != reported) shape.progress(reported = input.bytesRead);
    ReadLine(input, line);
    ++number;
    try {
      TransformLineInPlace(engine, random, line);
    } catch (RunStop& stop) {
      stop.inputLine = number;  // the stop of a code that is no byte names its line
      throw;
    }
    output.lineFeeds = TextRule(input) == LineRule::kLineFeeds;
    WriteLine(output, line);
  } while (!AtEnd(input));
}

}  // namespace

std::size_t FilterThreads(const FilterShape& shape) { return PlanThreads(shape).threads; }

std::size_t FilterChunkBytes(const FilterShape& shape) { return PlanThreads(shape).chunkBytes; }

void FilterLines(LineReader& input, LineWriter& output, LineEngineHandle& engine, RandomSource& random,
                 const FilterShape& shape) {
  if (EnginePlain(engine)) return FilterPlain(input, output, engine, random, shape);
  const ThreadPlan plan = PlanThreads(shape);
  Pipeline p(engine, plan, random.state, output);
  StartWorkers(p, plan.workers);
  ChunkInput in;
  StartInput(in, input, engine, plan.chunkBytes);
  RunCallingThread(p, in, output, shape.progress);
  EndInput(in);
  if (in.source.failure) std::rethrow_exception(in.source.failure);
  if (p.WrittenNow().linesBegun == 0) RunError("Input past end of file");
  random.state = p.StateNow();
}
