#include "filter/chunk.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Puts `count` line ends at out, and returns how many bytes they take: CR LF each, or an LF
// each with `lineFeeds`.
std::size_t PutLineEnds(unsigned char* out, std::size_t count, bool lineFeeds) {
  if (lineFeeds) {
    std::memset(out, 10, count);
    return count;
  }
  static const unsigned char kEnds[64] = {13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10,
                                          13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10,
                                          13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10,
                                          13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10, 13, 10};
  for (std::size_t bytes = 2 * count; bytes > 0;) {
    const std::size_t step = std::min(bytes, sizeof kEnds);
    std::memcpy(out, kEnds, step);
    out += step;
    bytes -= step;
  }
  return 2 * count;
}

// A run of `count` empty lines, a part of its own.
void AddEmptyRun(Chunk& chunk, std::size_t count) {
  chunk.linesBegun += count;
  chunk.lineEnds += count;
  if (!chunk.parts.empty() && chunk.parts.back().kind == Chunk::Part::Kind::kEmptyLines) {
    chunk.parts.back().count += static_cast<std::uint32_t>(count);
  } else {
    chunk.parts.push_back({Chunk::Part::Kind::kEmptyLines, count});
  }
}

// The whole lines of the chunk being coded, gathered where the coding thread keeps them
// (at most kLineBatch), coded together, and their lengths then copied to the chunk. A
// chunk's own list was read last by the thread that drew it, most often on another core: a
// store there waits for that core, and stores that wait, one for every line, hold up the
// scan of the lines between them.
std::vector<LineSpan>& GatheredLines() {
  thread_local std::vector<LineSpan> lines;
  return lines;
}

// Codes the whole lines gathered since the last part, when there are any, as a run of
// lines; their codes follow from entry `at` on, which moves past them.
void CodeLineRun(const LineEngineHandle& engine, Chunk& chunk, std::vector<LineSpan>& lines, std::size_t& at) {
  if (lines.empty()) return;
  chunk.draws += CodeLines(engine, *chunk.sweep, chunk.bytes.data(), lines.data(), lines.size(), at);
  for (const LineSpan& line : lines) at += line.length;
  chunk.parts.push_back({Chunk::Part::Kind::kLines, lines.size()});
  AppendLengths(lines.data(), lines.size(), chunk.lineLengths);
  lines.clear();
}

// Readies the chunk for coding: its parts and counts cleared, room for the lengths of the
// most lines a chunk of the usual length takes, and codes with the room of a whole chunk.
void StartCoding(const LineEngineHandle& engine, Chunk& chunk, std::vector<LineSpan>& lines) {
  chunk.parts.clear();
  chunk.lineLengths.clear();
  const std::size_t usualLines = chunk.usualLength / kBytesPerLine + kLongEmptyRun;
  if (chunk.lineLengths.capacity() < usualLines) chunk.lineLengths.reserve(usualLines);
  lines.clear();
  if (lines.capacity() < kLineBatch) lines.reserve(kLineBatch);
  chunk.firstContinues = chunk.lastOpen = false;
  chunk.lineBytes = chunk.lineEnds = chunk.linesBegun = 0;
  chunk.draws = 0;
  chunk.stops = false;
  SweepBuffersHandle& sweep = *chunk.sweep;
  if (!sweep.buffers) {
    sweep = MakeSweepBuffers();
    // The engine gives the codes the room a piece needs when it codes it, doubling what it
    // had: coding one byte 0 at the chunk's end gives them the room of a whole chunk at
    // once. A byte 0 begins no match and takes no draw.
    unsigned char zero = 0;
    CodePiece(engine, sweep, &zero, 1, false, std::max(chunk.usualLength, chunk.length));
  }
}

// `count` empty lines that end before byte `at`. A few among lines (between paragraphs) go
// with them; a long run is a part of its own.
void AddEmptyLines(const LineEngineHandle& engine, Chunk& chunk, std::vector<LineSpan>& lines, std::size_t& codes,
                   std::size_t count, std::size_t at) {
  if (count >= kLongEmptyRun) {
    CodeLineRun(engine, chunk, lines, codes);
    AddEmptyRun(chunk, count);
    return;
  }
  chunk.linesBegun += count;
  chunk.lineEnds += count;
  for (std::size_t left = count; left > 0;) {
    if (lines.size() == kLineBatch) CodeLineRun(engine, chunk, lines, codes);
    const std::size_t n = std::min(left, kLineBatch - lines.size());
    lines.insert(lines.end(), n, LineSpan{at, 0});
    left -= n;
  }
}

// The part of a line that the scan found, up to `end` (`ends`: its line ends there). A
// whole line goes with the lines gathered; a part of a line begun in the chunk before, or
// that goes on in the next, is coded as a piece of its own.
void AddLinePart(const LineEngineHandle& engine, Chunk& chunk, std::vector<LineSpan>& lines, std::size_t& codes,
                 const LineScan& scan, std::size_t end, bool ends) {
  unsigned char* part = chunk.bytes.data() + scan.partStart;
  std::size_t n = end - scan.partStart;
  if (scan.partZeros) n = DropZeroBytes(part, n);
  const bool whole = ends || chunk.endsInput;
  if (scan.partContinues) {
    chunk.firstContinues = true;
  } else {
    ++chunk.linesBegun;
  }
  if (whole) {
    ++chunk.lineEnds;
  } else {
    chunk.lastOpen = true;
  }
  if (whole && !scan.partContinues) {
    if (lines.size() == kLineBatch) CodeLineRun(engine, chunk, lines, codes);
    lines.push_back({scan.partStart, n});
    return;
  }
  CodeLineRun(engine, chunk, lines, codes);
  if (n > 0) {
    chunk.draws += CodePiece(engine, *chunk.sweep, part, n, !scan.partContinues, codes);
    codes += n;
  }
  chunk.parts.push_back({Chunk::Part::Kind::kPiece, n});
}

// Draws the piece of entry `i` of the chunk's parts, its `n` codes from `at` on, and puts
// its result at out[put ..): false when it stops the run. The trailing blanks of the
// chunk's last part, when its line goes on, are held back.
bool DrawPiecePart(const LineEngineHandle& engine, Chunk& chunk, std::size_t i, std::size_t n, std::size_t at,
                   unsigned char* out, std::size_t& put) {
  unsigned worst = 0;
  const std::size_t got = n == 0 ? 0 : DrawPiece(engine, *chunk.sweep, n, at, out + put, worst);
  if (worst > 255) return false;
  std::size_t end = put + got;
  const std::size_t full = end;
  while (end > put && out[end - 1] == ' ') --end;
  if (i == 0 && chunk.firstContinues) chunk.firstHasText = end > put;
  put = end;
  if (i + 1 == chunk.parts.size() && chunk.lastOpen) {
    chunk.heldBlanks = full - end;
  } else {
    if (chunk.scanner.rule != LineRule::kLineFeeds) out[put++] = 13;
    out[put++] = 10;
    chunk.lastLineEnd = put;
  }
  return true;
}

}  // namespace

void CodeChunk(const LineEngineHandle& engine, Chunk& chunk) {
  std::vector<LineSpan>& lines = GatheredLines();
  StartCoding(engine, chunk, lines);
  LineScan scan;
  scan.state = chunk.entry;
  scan.scanner = chunk.scanner;
  std::size_t codes = 0;  // the codes kept so far
  for (;;) {
    if (const std::size_t empty = SkipEmptyLines(scan, chunk.bytes.data(), chunk.length)) {
      AddEmptyLines(engine, chunk, lines, codes, empty, scan.at);
    }
    std::size_t end = 0;
    const bool ends = ScanLine(scan, chunk.bytes.data(), chunk.length, end);
    if (!ends && !scan.inPart) break;
    AddLinePart(engine, chunk, lines, codes, scan, ends ? end : chunk.length, ends);
    if (!ends) break;
  }
  CodeLineRun(engine, chunk, lines, codes);
  chunk.lineBytes = codes;
}

void DrawChunk(const LineEngineHandle& engine, Chunk& chunk) {
  // The bytes read are no longer needed: the codes hold all. A result with its CR LF (or
  // LF) is at most as long as its line with two bytes more.
  const std::size_t room = chunk.lineBytes + 2 * chunk.lineEnds;
  if (chunk.bytes.size() < room) chunk.bytes.resize(room);
  unsigned char* out = chunk.bytes.data();
  SweepBuffersHandle& sweep = *chunk.sweep;
  StartDraws(sweep, chunk.firstState);
  chunk.firstHasText = chunk.stops = false;
  chunk.endsBeforeStop = 0;
  chunk.heldBlanks = 0;
  chunk.lastLineEnd = Chunk::kNoLineEnd;
  const bool lineFeeds = chunk.scanner.rule == LineRule::kLineFeeds;  // an LF file's lines end with LF
  std::size_t put = 0, at = 0, line = 0;
  std::size_t ended = 0;  // the lines ended so far
  for (std::size_t i = 0; i < chunk.parts.size() && !chunk.stops; ++i) {
    const Chunk::Part& entry = chunk.parts[i];
    switch (entry.kind) {
      case Chunk::Part::Kind::kEmptyLines:
        put += PutLineEnds(out + put, entry.count, lineFeeds);
        chunk.lastLineEnd = put;
        ended += entry.count;
        break;
      case Chunk::Part::Kind::kLines: {
        std::size_t failed = entry.count;
        put += DrawLines(engine, sweep, chunk.lineLengths.data() + line, entry.count, at, out + put, failed, lineFeeds);
        for (std::size_t k = 0; k < entry.count; ++k) at += chunk.lineLengths[line + k];
        line += entry.count;
        if (failed < entry.count) {
          chunk.stops = true;  // the output ends before the line that stops
          chunk.endsBeforeStop = ended + failed;
        } else {
          chunk.lastLineEnd = put;
          ended += entry.count;
        }
        break;
      }
      case Chunk::Part::Kind::kPiece:
        // The output ends before the line that stops.
        if (!DrawPiecePart(engine, chunk, i, entry.count, at, out, put)) {
          chunk.stops = true;
          chunk.endsBeforeStop = ended;
        } else if (i + 1 < chunk.parts.size() || !chunk.lastOpen) {
          ++ended;  // only the last part's line can go on after the chunk
        }
        at += entry.count;
        break;
    }
  }
  chunk.outLength = put;
  // Codes grown for a long line with no place to cut give their room back.
  if (chunk.lineBytes > chunk.usualLength) sweep = SweepBuffersHandle();
}
