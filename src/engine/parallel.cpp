// Pieces of lines, and many whole lines at once, coded and drawn apart, for transforming
// many lines (or one long line) on several threads.
#include "engine/parallel.h"

#include <algorithm>
#include <cstring>

#include "engine/prepared.h"

bool EnginePlain(const LineEngineHandle& handle) { return handle.engine->plain; }

SweepBuffersHandle MakeSweepBuffers() {
  SweepBuffersHandle handle;
  handle.buffers.reset(new SweepBuffers);
  handle.buffers->states.batch = 2048;  // a piece's draws are made in steps of 4096 at most
  return handle;
}

std::size_t NextPieceEnd(const LineEngineHandle& handle, const unsigned char* w, std::size_t n, std::size_t from,
                         std::size_t length) {
  const LineEngine& e = *handle.engine;
  // The first piece of a line holds every byte a word start looks at.
  std::size_t s = std::max(from + length, e.wordStartLength);
  const std::uint8_t* joins = e.joinsPair.data();
  for (; s < n; ++s) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint16_t pair;
    std::memcpy(&pair, w + s - 1, sizeof pair);
#else
    const unsigned pair = PairKey(w[s - 1], w[s]);
#endif
    if (!joins[pair]) return s;
  }
  return n;
}

std::size_t LastPieceEnd(const LineEngineHandle& handle, const unsigned char* w, std::size_t n, bool lineStart,
                         std::size_t from) {
  const LineEngine& e = *handle.engine;
  const std::size_t least = std::max<std::size_t>({lineStart ? e.wordStartLength : 0, from, 1});
  const std::uint8_t* joins = e.joinsPair.data();
  if (n < 2) return 0;
  for (std::size_t s = n - 1; s >= least && s > 0; --s)
    if (!joins[PairKey(w[s - 1], w[s])]) return s;
  return 0;
}

bool PieceMayEndBetween(const LineEngineHandle& handle, unsigned char first, unsigned char second) {
  return !handle.engine->joinsPair[PairKey(first, second)];
}

std::size_t LeastFirstPiece(const LineEngineHandle& handle) { return handle.engine->wordStartLength; }

bool EngineMayStop(const LineEngineHandle& handle) { return handle.engine->mayStop; }

namespace {

// Codes the segments listed in b.segments, whose bytes are at from[k], as one region and
// puts the tokens of segment k at to[k]; returns how many draws they take.
std::size_t CodeSegments(const LineEngine& e, SweepBuffers& b, const unsigned char* const* from,
                         std::uint16_t* const* to) {
  FillRegion(e, b, from);
  CodeRegion(e, b);
  std::size_t draws = 0;
  for (std::size_t k = 0; k < b.segments.size(); ++k) draws += RegionTokens(e, b, b.segments[k], to[k]);
  return draws;
}

// Room for the tokens up to entry `end` (and a vector's more, which the kernels may write).
std::uint16_t* TokenRoom(SweepBuffers& b, std::size_t end) {
  if (b.tokens.size() < end + kLaneBytes) b.tokens.resize(std::max(end + kLaneBytes, 2 * b.tokens.size()));
  return b.tokens.data();
}

// The sweep over the piece w[0..n), its codes put at `codes` (8 more entries are written
// over); returns how many draws they take. The piece's bytes serve as its working line.
std::size_t SweepCodes(const LineEngine& e, SweepBuffers& b, unsigned char* w, std::size_t n, bool lineStart,
                       std::int16_t* codes) {
  CopyCodes(codes, w, n);
  // In steps, as a line is swept, so that the candidates of a long piece take no more room.
  for (std::size_t reach = 0, before = 0; reach < n && !e.patterns.empty(); before = reach) {
    reach = std::min(n, reach + e.block);
    MatchStep(e, b, w, n, codes, before, reach, reach == n);
  }
  if (lineStart) ApplyWordStarts(e, w, n, codes);
  return CountDraws(e.drawOf.data(), codes, n);
}

// CodePiece with the sweep, which keeps codes instead of tokens.
std::size_t SweepPiece(const LineEngine& e, SweepBuffers& b, unsigned char* w, std::size_t n, bool lineStart,
                       std::size_t at) {
  if (b.codes.size() < at + n + 8) b.codes.resize(std::max(at + n + 8, 2 * b.codes.size()));
  return SweepCodes(e, b, w, n, lineStart, b.codes.data() + at);
}

// CodePiece with the region passes: a long piece in parts cut where no match can span the
// cut, each a region of its own. A part that cannot be cut short enough is swept instead,
// its codes put where its tokens go and then turned into them, which keeps its memory at
// that of its tokens.
std::size_t CodePieceInRegions(const LineEngineHandle& handle, SweepBuffers& b, unsigned char* w, std::size_t n,
                               bool lineStart, std::size_t at) {
  const LineEngine& e = *handle.engine;
  std::uint16_t* tokens = TokenRoom(b, at + n);
  std::size_t draws = 0;
  for (std::size_t from = 0; from < n;) {
    const std::size_t end = n - from <= e.regionLength ? n : NextPieceEnd(handle, w, n, from, e.regionLength);
    std::uint16_t* to = tokens + at + from;
    if (end - from > e.regionMost) {
      auto* codes = reinterpret_cast<std::int16_t*>(to);
      draws += SweepCodes(e, b, w + from, end - from, lineStart && from == 0, codes);
      for (std::size_t k = 0; k < end - from; ++k) to[k] = e.tokenOfCode[static_cast<std::uint16_t>(codes[k])];
    } else {
      b.segments.assign(1, RegionSegment{0, end - from, lineStart && from == 0});
      const unsigned char* bytes = w + from;
      draws += CodeSegments(e, b, &bytes, &to);
    }
    from = end;
  }
  return draws;
}

}  // namespace

std::size_t CodePiece(const LineEngineHandle& handle, SweepBuffersHandle& buffers, unsigned char* w, std::size_t n,
                      bool lineStart, std::size_t at) {
  const LineEngine& e = *handle.engine;
  SweepBuffers& b = *buffers.buffers;
  if (e.region) return CodePieceInRegions(handle, b, w, n, lineStart, at);
  return SweepPiece(e, b, w, n, lineStart, at);
}

void StartDraws(SweepBuffersHandle& buffers, std::uint32_t state) { buffers.buffers->states.Reset(state); }

std::size_t DrawPiece(const LineEngineHandle& handle, SweepBuffersHandle& buffers, std::size_t n, std::size_t at,
                      unsigned char* out, unsigned& worst) {
  const LineEngine& e = *handle.engine;
  SweepBuffers& b = *buffers.buffers;
  b.states.avx2 = e.avx2;
  if (e.region) return DrawTokensFrom(e, b.states, b.tokens.data() + at, n, out, worst);
  constexpr std::size_t kChunk = 4096;
  const std::int16_t* codes = b.codes.data() + at;
  std::size_t put = 0;
  for (std::size_t done = 0; done < n; done += kChunk) {
    const std::size_t count = std::min(kChunk, n - done);
    const std::uint32_t* state = b.states.Need(count);
    put += DrawAndAssemble(e, codes + done, count, state, out + put, worst);
    b.states.Used(state);
  }
  return put;
}

// The most lines coded together as one region. Lines of one byte would fill a region with
// half as many lines as it has bytes, and every code room keeps the lists of a region's
// lines as long as the longest it had.
constexpr std::size_t kMostSegments = 512;

std::size_t CodeLines(const LineEngineHandle& handle, SweepBuffersHandle& buffers, const unsigned char* text,
                      const LineSpan* lines, std::size_t count, std::size_t at) {
  const LineEngine& e = *handle.engine;
  SweepBuffers& b = *buffers.buffers;
  std::size_t total = 0;
  for (std::size_t k = 0; k < count; ++k) total += lines[k].length;
  if (!e.region) {
    std::size_t draws = 0;
    for (std::size_t k = 0; k < count; ++k) {
      // The sweep works on the line's own bytes: on a copy, as the text is the caller's.
      b.segmentBytes.assign(text + lines[k].start, text + lines[k].start + lines[k].length);
      draws += SweepPiece(e, b, b.segmentBytes.data(), lines[k].length, true, at);
      at += lines[k].length;
    }
    return draws;
  }
  std::uint16_t* tokens = TokenRoom(b, at + total);
  std::size_t draws = 0;
  std::vector<const unsigned char*>& from = b.segmentFrom;
  std::vector<std::uint16_t*>& to = b.segmentTo;
  auto flush = [&] {
    if (!b.segments.empty()) draws += CodeSegments(e, b, from.data(), to.data());
    b.segments.clear();
    from.clear();
    to.clear();
  };
  b.segments.clear();
  from.clear();
  to.clear();
  std::size_t held = 0;  // bytes of the region being filled
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t n = lines[k].length;
    if (n == 0) continue;
    if (n > e.regionLength) {
      flush();
      held = 0;
      // On a copy: a stretch that is swept uses its bytes as its working line.
      b.segmentBytes.assign(text + lines[k].start, text + lines[k].start + n);
      draws += CodePieceInRegions(handle, b, b.segmentBytes.data(), n, true, at);
      b.segments.clear();
      at += n;
      continue;
    }
    if (held + n > e.regionLength || b.segments.size() == kMostSegments) {
      flush();
      held = 0;
    }
    b.segments.push_back(RegionSegment{0, n, true});
    from.push_back(text + lines[k].start);
    to.push_back(tokens + at);
    held += n + 1;
    at += n;
  }
  flush();
  return draws;
}

std::size_t DrawLines(const LineEngineHandle& handle, SweepBuffersHandle& buffers, const std::uint32_t* lengths,
                      std::size_t count, std::size_t at, unsigned char* out, std::size_t& failed, bool lineFeeds) {
  const LineEngine& e = *handle.engine;
  SweepBuffers& b = *buffers.buffers;
  if (e.region) {
    b.states.avx2 = e.avx2;
    return DrawTokenLines(e, b.states, b.tokens.data() + at, lengths, count, out, failed, lineFeeds);
  }
  unsigned char* const first = out;
  failed = count;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t n = lengths[k];
    unsigned worst = 0;
    const std::size_t put = n == 0 ? 0 : DrawPiece(handle, buffers, n, at, out, worst);
    at += n;
    if (worst > 255) {
      failed = k;
      break;
    }
    out = EndResultLine(out, out + put, lineFeeds);
  }
  return static_cast<std::size_t>(out - first);
}
