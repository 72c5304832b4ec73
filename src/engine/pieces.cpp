// Pieces of lines, coded and drawn apart, for transforming many lines (or one long line)
// on several threads.
#include <algorithm>
#include <cstring>

#include "engine/pieces.h"
#include "engine/prepared.h"

bool EnginePlain(const LineEngineHandle& handle) { return handle.engine->plain; }

SweepBuffersHandle MakeSweepBuffers() {
  SweepBuffersHandle handle;
  handle.buffers.reset(new SweepBuffers);
  handle.buffers->states.batch = 2048;  // a piece's draws are made in steps of 4096 at most
  return handle;
}

std::size_t NextPieceEnd(const LineEngineHandle& handle, const unsigned char* w, std::size_t n,
                         std::size_t from, std::size_t length) {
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

bool EngineMayStop(const LineEngineHandle& handle) {
  for (std::uint16_t byte : handle.engine->drawnByte)
    if (byte > 255) return true;
  return false;
}

std::size_t CodePiece(const LineEngineHandle& handle, SweepBuffersHandle& buffers, unsigned char* w,
                      std::size_t n, bool lineStart, std::size_t at) {
  const LineEngine& e = *handle.engine;
  SweepBuffers& b = *buffers.buffers;
  if (b.codes.size() < at + n + 8) b.codes.resize(std::max(at + n + 8, 2 * b.codes.size()));
  std::int16_t* codes = b.codes.data() + at;
  CopyCodes(codes, w, n);
  // In steps, as a line is swept, so that the candidates of a long piece take no more room.
  for (std::size_t reach = 0, before = 0; reach < n && !e.patterns.empty(); before = reach) {
    reach = std::min(n, reach + e.block);
    MatchStep(e, b, w, n, codes, before, reach, reach == n);
  }
  if (lineStart) ApplyWordStarts(e, w, n, codes);
  return CountDraws(e.drawOf.data(), codes, n);
}

void ReserveCodes(SweepBuffersHandle& buffers, std::size_t n) { buffers.buffers->codes.reserve(n + 8); }

void StartDraws(SweepBuffersHandle& buffers, std::uint32_t state) { buffers.buffers->states.Reset(state); }

std::size_t DrawPiece(const LineEngineHandle& handle, SweepBuffersHandle& buffers, std::size_t n,
                      std::size_t at, unsigned char* out, unsigned& worst) {
  const LineEngine& e = *handle.engine;
  SweepBuffers& b = *buffers.buffers;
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
