/*
 * Splits raw bytes into lines at CRs and finds line ends fast, taking 16 or 64 bytes a step where
 * SSE2 is there and finishing byte by byte. ScanLine holds the exact rules: an LF right after an
 * ending CR belongs to that line end, other LFs stay in the line, and one CR right after such an
 * LF stays too. It shares a LineScan with SkipEmptyLines, so either can go on where the other
 * stopped. The remaining functions take no scan state and answer narrower questions about a block
 * of bytes, such as its last sure line end or its count of CRs.
 */
#include "filter/linescan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

// The first byte in [p, end) that is 0, CR or LF, or end.
const unsigned char* FindLineByte(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  // A block is loaded only while 16 bytes remain, so nothing at or past `end` is read; the loop
  // below takes the rest.
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, zero),
                                      _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == 0 || *p == kCr || *p == kLf) return p;
  }
  return end;
}

// The number of CR LF pairs from p on, as far as they go in [p, end).
std::size_t CrLfPairs(const unsigned char* p, const unsigned char* end) {
  if (end - p < 2 || p[0] != kCr || p[1] != kLf) return 0;  // mostly a line follows
  const unsigned char* start = p;
#if defined(__SSE2__)
  // Each 16-bit lane is 0x0A0D, which lies in memory as CR, then LF. The comparison is by byte, so
  // a block matches only when a pair starts at its first byte.
  const __m128i pairs = _mm_set1_epi16(kLf << 8 | kCr);
  const auto same = [&](const unsigned char* at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), pairs);
  };
  while (end - p >= 64) {
    const __m128i all = _mm_and_si128(_mm_and_si128(same(p), same(p + 16)), _mm_and_si128(same(p + 32), same(p + 48)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
    p += 64;
  }
#endif
  // Every step so far moved p by an even count, so p still stands at the start of a pair. The
  // 16-byte and 2-byte steps then find the exact end of the run inside the block that failed.
  static const unsigned char pairs16[16] = {kCr, kLf, kCr, kLf, kCr, kLf, kCr, kLf,
                                            kCr, kLf, kCr, kLf, kCr, kLf, kCr, kLf};
  while (end - p >= 16 && std::memcmp(p, pairs16, 16) == 0) p += 16;
  while (end - p >= 2 && p[0] == kCr && p[1] == kLf) p += 2;
  return static_cast<std::size_t>(p - start) / 2;
}

// The number of CRs from p on, as far as they go in [p, end).
std::size_t CrRun(const unsigned char* p, const unsigned char* end) {
  const unsigned char* start = p;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  while (end - p >= 16) {
    const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), cr));
    // Bit i of `same` is set when byte i is a CR, so the lowest clear bit counts the CRs that open
    // the block.
    if (same != 0xFFFF) return static_cast<std::size_t>(p - start) + __builtin_ctz(~static_cast<unsigned>(same));
    p += 16;
  }
#endif
  while (p < end && *p == kCr) ++p;
  return static_cast<std::size_t>(p - start);
}

// Extends `run`, the bytes of one kind in a row before a block of 16, by the block, whose
// bytes of that kind are the bits of `mask`; true once a run of `wanted` is found.
bool ExtendRun(std::size_t& run, unsigned mask, std::size_t wanted) {
  if (mask == 0xFFFF) {
    run += 16;
    return run >= wanted;
  }
  // The run from earlier blocks goes on only through the set bits at the bottom of the mask: 5
  // before and mask 0x0007 make 8.
  if (run + static_cast<std::size_t>(__builtin_ctz(~mask)) >= wanted) return true;
  std::size_t longest = 0;  // the longest run inside the block
  // Each step shortens every run of set bits by one, so the steps until none is left give the
  // longest: 0x37 (110111) goes to 0x13, 0x01, 0, which is 3.
  for (unsigned m = mask; m != 0; m &= m >> 1) ++longest;
  if (longest >= wanted) return true;
  // The shift puts the block's last byte at the top bit, so the leading zeros count the set bits
  // there: 0xE000 gives 3. A full mask, which would leave no bit to find, has returned above.
  run = static_cast<std::size_t>(__builtin_clz(~mask << 16));  // those at the block's end
  return false;
}

}  // namespace

// Returns true with `end` at the CR that ends the line and scan.at just past it; `end` is not set
// on false. On false the part stays open, and a call with more bytes goes on from scan.at, so the
// bytes already scanned must keep their indexes.
bool ScanLine(LineScan& scan, const unsigned char* bytes, std::size_t length, std::size_t& end) {
  if (!scan.inPart) {
    if (scan.state == LineState::kAfterReturn) {
      if (scan.at == length) return false;
      // This LF completes the previous line's CR LF. It is taken only here, since it may not have
      // been read yet when the CR was found.
      if (bytes[scan.at] == kLf) ++scan.at;
      scan.state = LineState::kBetween;
    }
    if (scan.state == LineState::kBetween) {
      if (scan.at == length) return false;
      scan.partContinues = false;
    } else {
      // The bytes begin inside a line whose start went before, so the part is open even when there
      // is no byte to scan yet.
      scan.partContinues = true;
    }
    scan.inPart = true;
    scan.partStart = scan.at;
    scan.partZeros = false;
  }
  const unsigned char* const stop = bytes + length;
  for (;;) {
    const unsigned char* p = FindLineByte(bytes + scan.at, stop);
    // Ordinary bytes were passed over, which ends any run of LFs: a CR found next ends the line.
    if (p != bytes + scan.at) scan.state = LineState::kInLine;
    if (p == stop) {
      scan.at = length;
      return false;
    }
    scan.at = static_cast<std::size_t>(p - bytes) + 1;
    if (*p == kLf) {
      scan.state = LineState::kAfterLineFeed;
    } else if (*p == 0) {
      scan.partZeros = true;  // dropped, and it breaks a run of LFs
      scan.state = LineState::kInLine;
    } else if (scan.state == LineState::kAfterLineFeed) {
      // In A LF CR B CR the first CR is kept and the second ends the line. The state goes back to
      // kInLine, so LF CR CR ends at its second CR.
      scan.state = LineState::kInLine;  // one CR after a run of LFs stays in the line
    } else {
      end = static_cast<std::size_t>(p - bytes);
      scan.state = LineState::kAfterReturn;
      scan.inPart = false;
      return true;
    }
  }
}

// Counts and passes empty lines from a line boundary, and does nothing inside a part. It stops
// before the first byte of a line with content, which ScanLine then takes up in the same state.
std::size_t SkipEmptyLines(LineScan& scan, const unsigned char* bytes, std::size_t length) {
  if (scan.inPart) return 0;
  std::size_t count = 0;
  for (;;) {
    if (scan.at == length) return count;
    if (scan.state == LineState::kAfterReturn) {
      if (bytes[scan.at] == kLf) {
        ++scan.at;
        scan.state = LineState::kBetween;
        continue;
      }
      // The last byte is left when it is a CR, as a LF may follow it. After a line end, CR CR CR
      // gives 2 empty lines with one CR unread, while CR CR CR LF gives 3.
      if (bytes[scan.at] != kCr || scan.at + 1 == length) return count;
      // CRs right after a line end: empty lines, one each, the last of the bytes left.
      const std::size_t run = std::min(CrRun(bytes + scan.at, bytes + length), length - scan.at - 1);
      scan.at += run;
      count += run;
      continue;
    }
    if (scan.state != LineState::kBetween) return count;
    const std::size_t pairs = CrLfPairs(bytes + scan.at, bytes + length);
    scan.at += 2 * pairs;
    count += pairs;
    // A CR here has a byte after it that is no LF, or CrLfPairs would have taken both, so it ends
    // an empty line alone.
    if (scan.at + 1 >= length || bytes[scan.at] != kCr) return count;
    ++scan.at;
    ++count;
    scan.state = LineState::kAfterReturn;
  }
}

// Looks back through at most 16 CRs, so 0 means that none of those tried was sure, not that the
// bytes hold no line end; `state` is then unchanged. The search begins at bytes + 1, so bytes[at -
// 1] always exists.
std::size_t SureLineEnd(const unsigned char* bytes, std::size_t length, LineState& state) {
  constexpr int kTries = 16;
  std::size_t end = length;
  for (int i = 0; i < kTries && end > 1; ++i) {
    const void* found = memrchr(bytes + 1, kCr, end - 1);
    if (found == nullptr) return 0;
    const auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
    const unsigned char before = bytes[at - 1];
    // After an ordinary byte a CR ends a line whatever came earlier, so no scan from the start is
    // needed. The byte after it must be there to tell CR from CR LF: in a b CR LF the result is 4,
    // in a b CR c it is 3.
    if (before != 0 && before != kCr && before != kLf && at + 1 < length) {
      if (at + 1 < length && bytes[at + 1] == kLf) {
        state = LineState::kBetween;
        return at + 2;
      }
      state = LineState::kAfterReturn;
      return at + 1;
    }
    end = at;
  }
  return 0;
}

// Gives the count of bytes before the first Ctrl-Z, or all of them, and the CRs among those only.
ReadBytes ScanRead(const unsigned char* bytes, std::size_t length) {
  constexpr unsigned char kCtrlZ = 26;
  ReadBytes read;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i eof = _mm_set1_epi8(static_cast<char>(kCtrlZ));
  const __m128i zero = _mm_setzero_si128();
  while (length - i >= 64) {
    // The CRs counted in byte lanes, four a round, at most 63 rounds before they are summed.
    __m128i lanes = zero;
    for (int round = 0; round < 63 && length - i >= 64; ++round, i += 64) {
      const auto* p = reinterpret_cast<const __m128i*>(bytes + i);
      const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2),
                    d = _mm_loadu_si128(p + 3);
      const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, eof), _mm_cmpeq_epi8(b, eof)),
                                        _mm_or_si128(_mm_cmpeq_epi8(c, eof), _mm_cmpeq_epi8(d, eof)));
      if (_mm_movemask_epi8(ends) != 0) break;  // the rest one by one
      // A match is -1 in its lane, so subtracting adds up to 4 a round: 63 rounds reach 252, while
      // a 64th could wrap a byte at 256.
      lanes = _mm_sub_epi8(lanes, _mm_add_epi8(_mm_add_epi8(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(b, cr)),
                                               _mm_add_epi8(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(d, cr))));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    read.returns += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                    static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    // Leaves the outer loop when a Ctrl-Z stopped the rounds; without this it would come back to
    // the same block forever.
    if (length - i >= 64 && std::memchr(bytes + i, kCtrlZ, 64) != nullptr) break;
  }
#endif
  for (; i < length; ++i) {
    if (bytes[i] == kCtrlZ) break;
    read.returns += bytes[i] == kCr;
  }
  read.length = i;
  return read;
}

// Gives the index of the n-th CR, or `length` when there are fewer. afterBreaks counts the CRs
// before it that directly follow a CR or LF: for CR CR LF CR and n = 3, `at` is 3 and afterBreaks
// is 1.
NthReturn FindNthReturn(const unsigned char* bytes, std::size_t length, std::size_t n) {
  NthReturn found;
  std::size_t i = 0, seen = 0;
  bool breakBefore = false;  // the byte before bytes[i] is a CR or an LF
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  while (length - i >= 64) {
    std::uint64_t returns = 0, breaks = 0;  // a bit a byte
    for (int k = 0; k < 4; ++k) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i) + k);
      const __m128i isCr = _mm_cmpeq_epi8(block, cr);
      const auto shift = static_cast<unsigned>(16 * k);
      returns |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(isCr))} << shift;
      breaks |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(isCr, _mm_cmpeq_epi8(block, lf))))}
                << shift;
    }
    const auto count = static_cast<std::size_t>(__builtin_popcountll(returns));
    if (seen + count >= n) break;  // the n-th is among these: they are read one by one
    seen += count;
    // Shifted by one, each break bit lies over the byte after it; breakBefore fills bit 0 from the
    // previous block.
    found.afterBreaks += static_cast<std::size_t>(__builtin_popcountll(returns & (breaks << 1 | breakBefore)));
    breakBefore = (breaks >> 63) != 0;
    i += 64;
  }
#endif
  for (; i < length; ++i) {
    const unsigned char byte = bytes[i];
    if (byte == kCr) {
      if (++seen == n) {
        found.at = i;
        return found;
      }
      found.afterBreaks += breakBefore;
    }
    breakBefore = byte == kCr || byte == kLf;
  }
  found.at = length;
  return found;
}

bool MayHoldEmptyRun(const unsigned char* bytes, std::size_t length, std::size_t lines) {
  // In a row: 2 (lines + 1) bytes each a CR or an LF, or lines + 1 CRs.
  const std::size_t breaksWanted = 2 * lines + 2, returnsWanted = lines + 1;
  std::size_t breaks = 0, returns = 0;  // the runs of each that end before bytes[i]
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  for (; length - i >= 16; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i isCr = _mm_cmpeq_epi8(block, cr);
    const auto crs = static_cast<unsigned>(_mm_movemask_epi8(isCr));
    const auto brks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(isCr, _mm_cmpeq_epi8(block, lf))));
    // Both runs carry over from block to block, and into the loop below. With lines = 3, 8 breaks
    // or 4 CRs in a row give true.
    if (ExtendRun(breaks, brks, breaksWanted) || ExtendRun(returns, crs, returnsWanted)) return true;
  }
#endif
  for (; i < length; ++i) {
    const unsigned char byte = bytes[i];
    breaks = byte == kCr || byte == kLf ? breaks + 1 : 0;
    returns = byte == kCr ? returns + 1 : 0;
    if (breaks >= breaksWanted || returns >= returnsWanted) return true;
  }
  return false;
}

// Packs the other bytes together in place, in their order, and returns how many remain; what lies
// behind them is left over. Without a byte 0 nothing is written and n is returned.
std::size_t DropZeroBytes(unsigned char* p, std::size_t n) {
  unsigned char* out = std::find(p, p + n, 0);
  for (const unsigned char* in = out; in < p + n; ++in) {
    *out = *in;
    // `out` moves on only past a kept byte, so the next write covers a 0. It never passes `in`, so
    // no unread byte is overwritten.
    out += *in != 0;
  }
  return static_cast<std::size_t>(out - p);
}
