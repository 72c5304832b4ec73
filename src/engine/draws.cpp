// The random states of the draws, and drawing and assembling the codes of a line.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/parallel.h"
#include "engine/prepared.h"

void FillStates(std::uint32_t last, std::uint32_t* s, std::size_t count) {
  const std::size_t lead = std::min(count, kLanes);
  for (std::size_t i = 0; i < lead; ++i) {
    last = LcgStep(last);
    s[i] = last;
  }
  for (std::size_t i = kLanes; i < count; ++i)
    s[i] = (kLaneJump.multiplier * s[i - kLanes] + kLaneJump.increment) & kLcgMask;
}

const std::uint32_t* StateQueue::Need(std::size_t count) {
  const std::size_t kept = states.size() - next;
  if (kept >= count) return states.data() + next;
  const std::uint32_t from = kept ? states.back() : last;
  if (kept) std::memmove(states.data(), states.data() + next, kept * sizeof(std::uint32_t));
  const std::size_t made = (std::max(count, batch) + kLanes - 1) / kLanes * kLanes;
  states.resize(kept + made);
  next = 0;
#if defined(__x86_64__)
  if (avx2) {
    FillStatesAvx2(from, states.data() + kept, made);
    return states.data();
  }
#endif
  FillStates(from, states.data() + kept, made);
  return states.data();
}

std::size_t CountDraws(const std::uint32_t* __restrict drawOf, const std::int16_t* __restrict codes, std::size_t n) {
  std::size_t draws = 0;
  for (std::size_t i = 0; i < n; ++i) draws += (drawOf[static_cast<std::uint16_t>(codes[i])] >> 4) & 1;
  return draws;
}

namespace {

// Calls one(i) for i from 0 to count - 1, four at a time while four are left.
template <typename One>
inline void EachOf(std::size_t count, One&& one) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    one(i);
    one(i + 1);
    one(i + 2);
    one(i + 3);
  }
  for (; i < count; ++i) one(i);
}

}  // namespace

std::size_t DrawAndAssemble(const LineEngine& e, const std::int16_t* __restrict codes, std::size_t count,
                            const std::uint32_t* __restrict& state, unsigned char* __restrict out, unsigned& worst) {
  const std::uint32_t* __restrict drawOf = e.drawOf.data();
  const std::uint16_t* __restrict drawnByte = e.drawnByte.data();
  const std::uint32_t* s = state;
  unsigned all = 0;
  auto one = [&](std::size_t i) {
    const std::uint32_t entry = drawOf[static_cast<std::uint16_t>(codes[i])];
    const std::uint32_t r = (*s * (entry & 15)) >> 24;
    const unsigned value = drawnByte[(entry >> 5) + r];
    s += (entry >> 4) & 1;
    all |= value;
    out[i] = static_cast<unsigned char>(value);
  };
  EachOf(count, one);
  state = s;
  worst |= all;
  return DropZeros(e, out, count);
}

namespace {

// DrawTokens for a table of bytes (kMayStop false: no code is above 255, nothing to
// collect) or of codes' bytes with 256 and up for those that are none. A token with no
// byte puts a byte 0. With kAtPlaces each token's byte goes to the token's own place, and
// the bytes 0 are dropped afterwards by DropZeros (where that is a vector routine: put
// after the last byte kept, every store waits for the byte before it); otherwise each
// byte goes after the last one kept and a byte 0 is written over by the next. Returns the
// bytes put.
template <bool kMayStop, bool kAtPlaces, typename Byte>
inline std::size_t DrawTokensWith(const std::uint32_t* __restrict drawOf, const Byte* __restrict drawnByte,
                                  const std::uint16_t* __restrict tokens, std::size_t count,
                                  const std::uint32_t* __restrict& state, unsigned char* __restrict out,
                                  unsigned& worst) {
  const char* s = reinterpret_cast<const char*>(state);  // the next state, moved on in bytes
  unsigned all = 0;
  std::size_t k = 0;
  auto one = [&](std::size_t i) {
    const std::uint32_t entry = drawOf[tokens[i]];
    std::uint32_t x;
    std::memcpy(&x, s, sizeof x);
    s += entry & 0xFF;
    // The count taken from the entry already loaded: one load fewer than reading its byte.
    const std::uint32_t r = (x * ((entry >> 8) & 0xFF)) >> 24;
    const unsigned value = drawnByte[(entry >> 16) + r];
    if constexpr (kMayStop) all |= value;
    if constexpr (kAtPlaces) {
      out[i] = static_cast<unsigned char>(value);
    } else {
      out[k] = static_cast<unsigned char>(value);
      k += static_cast<unsigned char>(value) != 0;
    }
  };
  EachOf(count, one);
  state = reinterpret_cast<const std::uint32_t*>(s);
  worst |= all;
  return kAtPlaces ? count : k;
}

// Ends a line whose n bytes were drawn at their places: its trailing blanks become bytes 0,
// to be dropped with the others, and CR LF follow (an LF alone with `lineFeeds`). Returns
// the bytes it takes then.
inline std::size_t EndDrawnLine(unsigned char* line, std::size_t n, bool lineFeeds) {
  for (std::size_t i = n; i > 0 && (line[i - 1] == kBlank || line[i - 1] == 0); --i) line[i - 1] = 0;
  line[n] = lineFeeds ? kLineFeed : kReturn;
  line[n + 1] = kLineFeed;
  return n + (lineFeeds ? 1 : 2);
}

constexpr std::size_t kDrawStep = 4096;  // tokens drawn with the states made at one time, at most
// Short lines are drawn in groups of at most this many tokens: far fewer than the states
// made at a time, so that few states held are moved when more are made.
constexpr std::size_t kLineGroup = 512;

template <bool kMayStop, bool kAtPlaces, typename Byte>
std::size_t DrawLinesWith(const LineEngine& e, const Byte* drawnByte, StateQueue& states, const std::uint16_t* tokens,
                          const std::uint32_t* lengths, std::size_t count, unsigned char* out, std::size_t& failed,
                          bool lineFeeds) {
  const std::uint32_t* drawOf = e.drawOfToken.data();
  unsigned char* const first = out;
  failed = count;
  for (std::size_t k = 0; k < count;) {
    // The lines of at most kLineGroup tokens in all, or a longer line alone.
    std::size_t end = k, tokensOf = lengths[k];
    while (++end < count && tokensOf + lengths[end] <= kLineGroup) tokensOf += lengths[end];
    if (tokensOf > kLineGroup) {
      unsigned worst = 0;
      const std::size_t put = DrawTokensFrom(e, states, tokens, tokensOf, out, worst);
      tokens += tokensOf;
      if (kMayStop && worst > 255) {
        failed = k;
        break;
      }
      out = EndResultLine(out, out + put, lineFeeds);
      ++k;
      continue;
    }
    // The group's lines one after another, each with its CR LF; drawn at their places, the
    // bytes 0 of the whole group are dropped in one go.
    const std::uint32_t* state = states.Need(tokensOf);
    std::size_t drawn = 0;
    const auto endGroup = [&] { out += kAtPlaces ? DropZeros(e, out, drawn) : drawn; };
    for (; k < end; ++k) {
      const std::size_t n = lengths[k];
      unsigned worst = 0;
      const std::size_t put =
          DrawTokensWith<kMayStop, kAtPlaces>(drawOf, drawnByte, tokens, n, state, out + drawn, worst);
      tokens += n;
      if (kMayStop && worst > 255) {
        failed = k;
        endGroup();
        return static_cast<std::size_t>(out - first);
      }
      if constexpr (kAtPlaces) {
        drawn += EndDrawnLine(out + drawn, n, lineFeeds);
      } else {
        drawn = static_cast<std::size_t>(EndResultLine(out + drawn, out + drawn + put, lineFeeds) - out);
      }
    }
    endGroup();
    states.Used(state);
  }
  return static_cast<std::size_t>(out - first);
}

// Whether the draws put each byte at its token's place: where the bytes 0 are dropped by a
// vector routine afterwards.
bool DrawsAtPlaces(const LineEngine& e) { return e.ssse3; }

}  // namespace

std::size_t DrawTokens(const LineEngine& e, const std::uint16_t* __restrict tokens, std::size_t count,
                       const std::uint32_t* __restrict& state, unsigned char* __restrict out, unsigned& worst) {
  const std::uint32_t* drawOf = e.drawOfToken.data();
  if (DrawsAtPlaces(e)) {
    if (e.mayStop) {
      DrawTokensWith<true, true>(drawOf, e.drawnByte.data(), tokens, count, state, out, worst);
    } else {
      DrawTokensWith<false, true>(drawOf, e.drawnByte8.data(), tokens, count, state, out, worst);
    }
    return DropZeros(e, out, count);
  }
  if (e.mayStop) return DrawTokensWith<true, false>(drawOf, e.drawnByte.data(), tokens, count, state, out, worst);
  return DrawTokensWith<false, false>(drawOf, e.drawnByte8.data(), tokens, count, state, out, worst);
}

std::size_t DrawTokenLines(const LineEngine& e, StateQueue& states, const std::uint16_t* tokens,
                           const std::uint32_t* lengths, std::size_t count, unsigned char* out, std::size_t& failed,
                           bool lineFeeds) {
  if (DrawsAtPlaces(e)) {
    if (e.mayStop) {
      return DrawLinesWith<true, true>(e, e.drawnByte.data(), states, tokens, lengths, count, out, failed, lineFeeds);
    }
    return DrawLinesWith<false, true>(e, e.drawnByte8.data(), states, tokens, lengths, count, out, failed, lineFeeds);
  }
  if (e.mayStop) {
    return DrawLinesWith<true, false>(e, e.drawnByte.data(), states, tokens, lengths, count, out, failed, lineFeeds);
  }
  return DrawLinesWith<false, false>(e, e.drawnByte8.data(), states, tokens, lengths, count, out, failed, lineFeeds);
}

std::size_t DrawTokensFrom(const LineEngine& e, StateQueue& states, const std::uint16_t* tokens, std::size_t count,
                           unsigned char* out, unsigned& worst) {
  std::size_t put = 0;
  for (std::size_t done = 0; done < count; done += kDrawStep) {
    const std::size_t n = std::min(kDrawStep, count - done);
    const std::uint32_t* state = states.Need(n);
    put += DrawTokens(e, tokens + done, n, state, out + put, worst);
    states.Used(state);
  }
  return put;
}

std::size_t DropZeros(const LineEngine& e, unsigned char* p, std::size_t count) {
#if defined(__x86_64__)
  if (e.ssse3) return DropZerosShuffled(e.keepShuffle.data(), p, count);
#endif
  // Up to the first byte 0 nothing moves.
  const void* first = std::memchr(p, 0, count);
  if (first == nullptr) return count;
  std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char*>(first) - p);
  for (std::size_t i = k; i < count; ++i) {
    p[k] = p[i];
    k += p[i] != 0;
  }
  return k;
}
