#include "filter/cutter.h"

#include <algorithm>
#include <cstring>

#include "engine/parallel.h"
#include "filter/chunk.h"

namespace {

// A line end found at scan.at: the chunk may end there.
void LineEnd(CutSearch& s, const CutLimits& limits) {
  s.cut = s.scan.at;
  s.cutState = s.scan.state;
  // The line read twice ends here, and so does the chunk, in either reading: the chunks of
  // each hold the line alone.
  if (s.lineAlone) s.full = s.lineEnded = true;
  if (s.lines >= limits.mostLines || s.parts >= limits.mostParts) s.full = true;
}

// A cut found looking back, before the lines are read through one by one. Mostly the last
// line end lies close to the end, when the bytes cannot hold too many lines. Short lines:
// the chunk ends before the CR that would end one line too many, at a line end found
// looking back from it; not where many of those CRs end empty lines in long runs: a long
// run is one part, and the chunk takes more lines than CRs can tell.
bool CutLookingBack(CutSearch& s, const unsigned char* bytes, std::size_t length, std::size_t returns, bool ended,
                    const CutLimits& limits) {
  if (returns < limits.mostLines) {
    if (ended) return false;
    s.cut = SureLineEnd(s.scan.scanner, bytes, length, s.cutState);
    return s.cut > 0;
  }
  const NthReturn last = FindNthReturn(s.scan.scanner, bytes, length, limits.mostLines);
  if (2 * last.afterBreaks >= limits.mostLines && MayHoldEmptyRun(s.scan.scanner, bytes, last.at, kLongEmptyRun)) {
    return false;
  }
  s.cut = SureLineEnd(s.scan.scanner, bytes, last.at + 1, s.cutState);
  return s.cut > 0;
}

// Reads the lines through, one by one, until the chunk is full or the bytes run out.
void ScanLines(CutSearch& s, const unsigned char* bytes, std::size_t length, const CutLimits& limits) {
  LineScan& scan = s.scan;
  const std::size_t endBytes = ResultLineEndBytes(scan.scanner.rule);
  while (!s.full) {
    // Each empty line is drawn as CR LF, so a run of CRs alone doubles: a run is read on
    // only as far as the chunk's output may still grow. Other lines are at most mostLines,
    // and gain a byte each at most. (In an LF file nothing grows: a line end is drawn as an
    // LF.)
    const std::size_t runStart = scan.at;
    const std::size_t runEnd = std::min(length, runStart + (limits.mostGrowth - s.grown));
    if (const std::size_t empty = SkipEmptyLines(scan, bytes, runEnd)) {
      if (empty < kLongEmptyRun) {
        s.lines += empty;
      } else {
        s.parts += 2;
      }
      s.grown += endBytes * empty - std::min(endBytes * empty, scan.at - runStart);
      s.cut = scan.at;
      s.cutState = scan.state;
      // A run read up to its bound leaves its last CR: the output has no room for more.
      if (s.lines >= limits.mostLines || s.parts >= limits.mostParts || limits.mostGrowth - s.grown < 2) {
        s.full = true;
        break;
      }
    }
    std::size_t end = 0;
    if (!ScanLine(scan, bytes, length, end)) break;
    ++s.lines;
    if (scan.at == length) {
      s.pending = true;
      break;
    }
    LineEnd(s, limits);
  }
}

// The last place in bytes[part .. length), right after a byte other than 0, where the
// chunk may end (the bytes 0 after it go with the next chunk); 0 when there is none.
std::size_t CutAmongZeros(ZeroCutSearch& z, const LineEngineHandle& engine, const unsigned char* bytes,
                          std::size_t part, std::size_t length, bool lineStart) {
  if (z.part != part) z = ZeroCutSearch{part, part, 0, -1, 0};
  z.looked = std::min(z.looked, length);  // a run of bytes 0 at the end may have become one
  const std::size_t least = std::max<std::size_t>(lineStart ? LeastFirstPiece(engine) : 0, 1);
  std::size_t cut = 0;
  for (std::size_t i = z.looked; i < length; ++i) {
    const unsigned char byte = bytes[i];
    if (byte == 0) continue;
    if (z.last >= 0 && z.held >= least && PieceMayEndBetween(engine, static_cast<unsigned char>(z.last), byte)) {
      cut = z.lastAt + 1;
    }
    z.last = byte;
    z.lastAt = i;
    ++z.held;
  }
  z.looked = length;
  return cut;
}

}  // namespace

CutSearch StartCut(const LineScanner& scanner, LineState entry, bool lineAlone) {
  CutSearch s;
  s.entry = s.scan.state = s.cutState = entry;
  s.scan.scanner = scanner;
  s.lineAlone = lineAlone;
  return s;
}

CutFound FindLineCut(CutSearch& s, const unsigned char* bytes, std::size_t length, std::size_t returns, bool ended,
                     const CutLimits& limits) {
  if (s.scan.at == 0 && !s.lineAlone && CutLookingBack(s, bytes, length, returns, ended, limits)) return CutFound::kCut;
  if (s.pending && s.scan.at < length) {
    s.pending = false;
    LineEnd(s, limits);
  }
  ScanLines(s, bytes, length, limits);
  if (s.full) return CutFound::kCut;
  if (ended) {
    s.cut = length;
    s.cutState = s.scan.state;
    s.lineEnded = s.lineAlone;
    return CutFound::kCut;
  }
  if (s.cut > 0) return CutFound::kCut;
  return s.scan.inPart ? CutFound::kLongLine : CutFound::kReadOn;
}

std::size_t CollapseZeroTail(CutSearch& s, unsigned char* bytes, std::size_t& length) {
  if (!s.scan.partZeros) return 0;
  std::size_t start = length;
  while (start > s.scan.partStart && bytes[start - 1] == 0) --start;
  if (length - start < 2) return 0;
  const std::size_t gone = length - start - 1;
  length = start + 1;
  s.scan.at = length;
  return gone;
}

bool FindLongLineCut(CutSearch& s, const LineEngineHandle& engine, const unsigned char* bytes, std::size_t length) {
  const LineScan& scan = s.scan;
  // A cut where no match can span it, behind the last byte 0 of the line.
  std::size_t from = scan.partStart;
  if (scan.partZeros) {
    const auto* zero = static_cast<const unsigned char*>(memrchr(bytes + from, 0, length - from));
    if (zero != nullptr) from = static_cast<std::size_t>(zero - bytes) + 1;
  }
  if (from != s.lookedFrom) s.looked = 0;
  const std::size_t n = length - from;
  const std::size_t at = n < 2 ? 0 : LastPieceEnd(engine, bytes + from, n, !scan.partContinues, s.looked);
  s.lookedFrom = from;
  s.looked = n;
  // Behind the last byte 0 the part may be too short to cut: a cut among its bytes 0, where
  // no match can span it once they are left out, as the rules leave them out.
  const std::size_t among = at > 0 || !scan.partZeros
                                ? 0
                                : CutAmongZeros(s.zeroCut, engine, bytes, scan.partStart, length, !scan.partContinues);
  if (at == 0 && among == 0) return false;
  s.cut = at > 0 ? from + at : among;
  s.cutState = StateInPartAt(scan.scanner, bytes, s.cut);
  return true;
}

void CutBeforeFailure(CutSearch& s, const unsigned char* bytes, std::size_t length, bool firstOnly) {
  LineScan scan;
  scan.state = s.entry;
  scan.scanner = s.scan.scanner;
  std::size_t sure = 0, end = 0;
  while (ScanLine(scan, bytes, length, end)) {
    if (scan.at == length && scan.state == LineState::kAfterReturn) break;  // an LF may follow
    sure = scan.at;
    if (firstOnly) break;
  }
  s.cut = sure;
  s.cutState = LineState::kAfterReturn;
  s.lineEnded = firstOnly && sure > 0;
}
