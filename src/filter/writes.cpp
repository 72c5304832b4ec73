#include "filter/writes.h"

#include <sys/uio.h>

#include <algorithm>
#include <vector>

#include "common/runstop.h"
#include "filter/input.h"

namespace {

const Bytes kBlanks(256, kBlank);
// The most pieces gathered for one write: a long run of blanks is written as it comes.
constexpr std::size_t kMostPieces = 1024;

// A chunk grown for a line with no place to cut gives its memory back once written.
void ShrinkGrown(Chunk& chunk, std::size_t chunkBytes) {
  if (chunk.bytes.size() > 2 * chunkBytes) std::vector<unsigned char>().swap(chunk.bytes);
}

// The place of the first chunk of a write task that goes on past `reached`.
std::uint64_t FirstPlaceFrom(const Pipeline& p, const RingTask& task, std::uint64_t reached) {
  for (std::size_t k = 0; k < task.count; ++k) {
    const std::size_t slot = p.ring.SlotOf(task, k);
    const Placement& where = p.placements[slot];
    if (where.write && where.at + where.blanks + p.chunks[slot].outLength > reached) return where.at;
  }
  return reached;
}

}  // namespace

// The chunks of a task written at places lie one after another in the output.
void WriteChunks(Pipeline& p, const RingTask& task) {
  PlacedOutput& out = p.placed;
  std::vector<iovec> pieces;
  bool stops = false;
  std::uint64_t stopLine = 0;  // of the first chunk that stops
  bool changed = false;        // a line read twice stops only the second time: the file changed
  bool writes = false;
  std::uint64_t reached = 0;  // where the bytes written reach in the file
  const auto put = [&](const void* bytes, std::size_t length) {
    if (!out.active) return WriteText(out.output, static_cast<const char*>(bytes), length);
    pieces.push_back({const_cast<void*>(bytes), length});
    if (pieces.size() == kMostPieces) {
      WriteAt(out.output, reached, pieces);
      pieces.clear();
    }
  };
  try {
    for (std::size_t k = 0; k < task.count; ++k) {
      const std::size_t slot = p.ring.SlotOf(task, k);
      const Chunk& chunk = p.chunks[slot];
      const Placement& where = p.placements[slot];
      if (where.stops && !stops) stopLine = where.stopLine;
      stops |= where.stops;
      changed |= where.stops && chunk.reread;
      if (!where.write) continue;
      if (!writes) reached = out.base + where.at;
      writes = true;
      for (std::size_t count = where.blanks; count > 0;) {
        const std::size_t step = std::min(count, kBlanks.size());
        put(kBlanks.data(), step);
        count -= step;
      }
      if (chunk.outLength != 0) put(chunk.bytes.data(), chunk.outLength);
    }
    if (out.active) WriteAt(out.output, reached, pieces);
  } catch (...) {
    // The output ends where the first chunk not written whole went.
    if (out.active && writes) out.Failed(FirstPlaceFrom(p, task, reached - out.base));
    throw;
  }
  if (changed) RunError(kInputChanged, {}, kLineReadAgainDiffers);
  if (stops) {
    RunStop stop = ErrorStop("Illegal function call");
    stop.inputLine = static_cast<std::int64_t>(stopLine);
    throw stop;
  }
  for (std::size_t k = 0; k < task.count; ++k) ShrinkGrown(p.chunks[p.ring.SlotOf(task, k)], p.plan.chunkBytes);
}
