#include "filter/input.h"

#include <algorithm>

#include "common/runstop.h"
#include "engine/parallel.h"

namespace {

constexpr unsigned char kLf = 10;
// The most a chunk holds: a line longer than that with no place to cut cannot be read.
constexpr std::size_t kLongestChunk = std::size_t{1} << 30;

using Reading = InputSource::Reading;

// Readies `chunk` for the input's next bytes: its flags, its room (made once, on this
// thread: the bytes with room for the CR LF that follows a result, and the parts with
// those of the lines' batches), and the bytes read after the chunk before, which come
// first. Returns how many those are.
std::size_t StartChunk(ChunkInput& in, Chunk& chunk) {
  chunk.entry = in.state;
  chunk.scanner = in.source.scanner;
  chunk.usualLength = in.chunkBytes;
  chunk.check = in.source.reading == Reading::kFirst;
  chunk.checkStart = false;
  chunk.again = in.againNext;
  chunk.reread = in.source.reading == Reading::kSecond;
  in.againNext = false;
  const std::size_t length = in.carry.size();
  const std::size_t room = std::max(length, in.chunkBytes + in.limits.mostLines + 16);
  if (chunk.bytes.size() < room) chunk.bytes.resize(room);
  const std::size_t partsRoom = in.limits.mostParts + in.limits.mostLines / kLineBatch + 4;
  if (chunk.parts.capacity() < partsRoom) chunk.parts.reserve(partsRoom);
  std::copy(in.carry.begin(), in.carry.end(), chunk.bytes.begin());
  in.carry.clear();
  if (in.carry.capacity() > 2 * in.chunkBytes) std::vector<unsigned char>().swap(in.carry);
  return length;
}

// Reads on into chunk.bytes[length .. want).
void ReadInto(ChunkInput& in, Chunk& chunk, std::size_t& length, std::size_t want, std::size_t& returns,
              const std::function<void()>& between) {
  if (want > kLongestChunk) RunError("Out of string space");
  if (chunk.bytes.size() < want) chunk.bytes.resize(want);
  ReadSource(in.source, chunk.bytes, length, want, returns, between);
}

enum class LongLineStep : std::uint8_t { kCut, kReadOn, kFailed };

// All the bytes are one line's, which goes on: a long line, cut where no match can span the
// cut. Where it may stop the run, it is read twice, the first time only to learn whether
// it does: from the chunk's start, `offset`, read in its entry state, `collapsed` bytes 0
// of the file left out of its bytes so far.
LongLineStep CutLongLine(ChunkInput& in, Chunk& chunk, CutSearch& search, std::uint64_t offset, std::size_t& length,
                         std::size_t& collapsed) {
  collapsed += CollapseZeroTail(search, chunk.bytes.data(), length);
  if (in.mayStop && in.source.reading == Reading::kOnce) {
    const Kept kept = BeginFirstReading(in.source, offset, chunk.entry, chunk.bytes.data(), length, collapsed);
    if (kept == Kept::kFailed) return LongLineStep::kFailed;   // the chunk ends before the line
    if (kept == Kept::kNoSpool) return LongLineStep::kReadOn;  // the line is held whole
    search.lineAlone = true;
    chunk.check = chunk.checkStart = true;
  }
  return FindLongLineCut(search, *in.engine, chunk.bytes.data(), length) ? LongLineStep::kCut : LongLineStep::kReadOn;
}

// The chunk ends at the cut found: the bytes after it are kept for the next chunk, and a
// line read twice goes on to its next reading where this chunk ends it.
void FinishChunk(ChunkInput& in, Chunk& chunk, const CutSearch& search, std::uint64_t offset, std::size_t length,
                 std::size_t collapsed) {
  InputSource& source = in.source;
  const std::vector<unsigned char>& bytes = chunk.bytes;
  // The line read the second time ends at lineCut; its chunk takes the LF of a CR LF too.
  const std::size_t lineCut = search.cut;
  std::size_t cut = lineCut;
  LineState cutState = search.cutState;
  if (source.reading == Reading::kSecond && search.lineEnded && cutState == LineState::kAfterReturn && cut < length &&
      bytes[cut] == kLf) {
    ++cut;
    cutState = LineState::kBetween;
  }
  chunk.length = cut;
  // The bytes after the cut are kept for the next chunk, copied there and back: after a
  // chunk far shorter than usual (short lines, runs of CRs alone), the next one reads
  // about as many bytes as this one took (not after a line read again, whose end cut it).
  if (cut > 0 && cut < in.chunkBytes / 2 && !chunk.reread) in.readBytes = cut + cut / 2;
  if (!source.failure)
    in.carry.assign(bytes.begin() + static_cast<std::ptrdiff_t>(cut),
                    bytes.begin() + static_cast<std::ptrdiff_t>(length));
  in.carryOffset = offset + cut + collapsed;
  in.state = cutState;
  AddToReading(source, bytes.data(), lineCut);
  const std::uint64_t reached = offset + lineCut + collapsed;
  if (source.reading == Reading::kFirst && search.lineEnded) {
    BeginSecondReading(source, reached);
    in.carry.clear();
    in.carryOffset = source.start;
    in.state = source.startState;
    in.againNext = true;
  } else if (source.reading == Reading::kSecond && !source.failure && (search.lineEnded || reached >= source.end)) {
    // The line read again must end where it ended the first time, with the same bytes.
    if (!EndSecondReading(source, reached, search.lineEnded)) in.carry.clear();
  }
  chunk.endsInput = source.ended && in.carry.empty() && !source.failure;
}

}  // namespace

void StartInput(ChunkInput& in, LineReader& reader, const LineEngineHandle& engine, std::size_t chunkBytes) {
  in.engine = &engine;
  in.chunkBytes = std::max<std::size_t>(chunkBytes, 1);
  in.limits.mostLines = std::max<std::size_t>(in.chunkBytes / kBytesPerLine, 1);
  in.limits.mostParts = std::max<std::size_t>(in.chunkBytes / kBytesPerPart, 1);
  in.limits.mostGrowth = std::max<std::size_t>(in.chunkBytes / 8, 1);
  in.readBytes = in.chunkBytes;
  in.mayStop = EngineMayStop(engine);
  in.carryOffset = StartSource(in.source, reader, in.carry);
  in.state = LineState::kBetween;
}

bool InputDone(const ChunkInput& in) { return in.source.ended && in.carry.empty(); }

void ReadChunk(ChunkInput& in, Chunk& chunk, const std::function<void()>& between) {
  const std::uint64_t offset = in.carryOffset;
  std::size_t length = StartChunk(in, chunk);
  CutSearch search = StartCut(chunk.scanner, chunk.entry, in.source.reading != Reading::kOnce);
  std::size_t want = std::max(length, in.readBytes);
  in.readBytes = in.chunkBytes;
  std::size_t returns = ScanRead(chunk.scanner, chunk.bytes.data(), length).returns;
  std::size_t collapsed = 0;  // bytes 0 read but not kept, all before the cut
  for (;;) {
    between();
    ReadInto(in, chunk, length, want, returns, between);
    // The first line end read decides how the lines end; the bytes before it hold none.
    if (chunk.scanner.rule != in.source.scanner.rule) chunk.scanner = search.scan.scanner = in.source.scanner;
    if (in.source.failure) {
      CutBeforeFailure(search, chunk.bytes.data(), length, in.source.reading == Reading::kFirst);
      break;
    }
    const CutFound found = FindLineCut(search, chunk.bytes.data(), length, returns, in.source.ended, in.limits);
    if (found == CutFound::kCut) break;
    if (found == CutFound::kLongLine) {
      const LongLineStep step = CutLongLine(in, chunk, search, offset, length, collapsed);
      if (step == LongLineStep::kCut) break;
      if (step == LongLineStep::kFailed) continue;
    }
    want = length + in.chunkBytes;  // a line end waits for the byte after it, or no place to cut yet
  }
  FinishChunk(in, chunk, search, offset, length, collapsed);
}

void EndInput(ChunkInput& in) { EndSource(in.source); }
