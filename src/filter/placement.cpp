#include "filter/placement.h"

Placement PlaceChunk(const Chunk& chunk, Written& written) {
  Placement where;
  if (chunk.check) {  // never written: it only tells whether its line stops the run
    where.stops = chunk.stops;
    // Its line is the one after those begun: none of its chunks counts it before it is
    // read again.
    where.stopLine = written.linesBegun + 1;
    if (chunk.stops) written.ended = true;
    return where;
  }
  if (written.ended) return where;
  // The line a chunk's first part belongs to: the last one begun, when it goes on.
  where.stopLine = written.linesBegun + chunk.endsBeforeStop + (chunk.firstContinues ? 0 : 1);
  written.linesBegun += chunk.linesBegun;
  if (chunk.firstContinues) {
    if (chunk.firstHasText) {
      where.blanks = written.heldBlanks;
      written.heldBlanks = 0;
    } else if (!(chunk.lastOpen && chunk.parts.size() == 1)) {
      written.heldBlanks = 0;  // the line ended in blanks
    }
  }
  where.write = true;
  where.at = written.length;
  const std::uint64_t bytesAt = written.length + where.blanks;
  written.length = bytesAt + chunk.outLength;
  written.heldBlanks += chunk.heldBlanks;
  if (chunk.stops) {
    where.stops = written.ended = true;
    return where;
  }
  written.atLineEnd = !chunk.lastOpen;
  if (chunk.lastLineEnd != Chunk::kNoLineEnd) written.lineEndLength = bytesAt + chunk.lastLineEnd;
  return where;
}

PlacedOutput::PlacedOutput(LineWriter& out, bool wanted) : output(out) {
  active = wanted && BeginWritingAt(output, base);
}

void PlacedOutput::Failed(std::uint64_t at) {
  for (std::uint64_t seen = failedAt; at < seen && !failedAt.compare_exchange_weak(seen, at);) {
  }
  failed = true;
}

void PlacedOutput::End(std::uint64_t placed) {
  if (!active) return;
  active = false;
  EndWritingAt(output, base + placed);
  if (failed) {
    CutWriterBack(output, base + failedAt);
    output.failed = true;
  }
}
