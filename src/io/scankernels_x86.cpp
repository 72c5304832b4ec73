// The scanner's searches with SSE2, which every x86-64 processor has, and with AVX2 where
// the processor has it (chosen at run time); their portable twins are in scankernels.cpp.
// The searches that mostly stop within a few bytes are inline in scankernels.h, in SSE2
// for both sets.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "io/scankernels.h"

// Lets one function use AVX2 and POPCNT while the rest of the file is built for plain x86-64. Each
// helper that handles 32-byte vectors carries it too, and code marked with it may run only where
// the processor has both.
#define SCRIVLET_AVX2 __attribute__((target("avx2,popcnt")))

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

// Takes whole blocks of 64 bytes that hold no `stop`; the block that holds it, or a tail under 64
// bytes, is left to CountUntilPortable.
ReadBytes CountUntilSse2(const unsigned char* bytes, std::size_t length, unsigned char counted, unsigned char stop) {
  ReadBytes read;
  std::size_t i = 0;
  const __m128i count = Splat16(counted), ends = Splat16(stop), zero = _mm_setzero_si128();
  while (length - i >= 64) {
    // Counted in byte lanes, four a round, at most 63 rounds before they are summed.
    __m128i lanes = zero;
    // A round adds at most 4 to a byte lane, so 63 rounds reach 252; a 64th could reach 256 and
    // wrap the lane to 0.
    for (int round = 0; round < 63 && length - i >= 64; ++round, i += 64) {
      const __m128i a = Load16(bytes + i), b = Load16(bytes + i + 16), c = Load16(bytes + i + 32),
                    d = Load16(bytes + i + 48);
      const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, ends), _mm_cmpeq_epi8(b, ends)),
                                         _mm_or_si128(_mm_cmpeq_epi8(c, ends), _mm_cmpeq_epi8(d, ends)));
      // Leaves before `lanes` and `i` change, so the portable count sees this block whole and
      // nothing is counted twice.
      if (_mm_movemask_epi8(stops) != 0) break;  // the rest one by one
      // A match compares as 0xFF, which is -1: two matches in a lane add up to -2, and subtracting
      // that raises the lane by 2.
      lanes = _mm_sub_epi8(lanes, _mm_add_epi8(_mm_add_epi8(_mm_cmpeq_epi8(a, count), _mm_cmpeq_epi8(b, count)),
                                               _mm_add_epi8(_mm_cmpeq_epi8(c, count), _mm_cmpeq_epi8(d, count))));
    }
    // Adds up each half's eight lanes, at most 8 * 252 = 2016, so the low 32 bits of each half
    // hold its whole sum.
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    read.returns += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                    static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    // The break above leaves only the inner loop. This tells a stop in the next block from 63 full
    // rounds; without it the outer loop would meet the same block forever.
    if (length - i >= 64 && std::memchr(bytes + i, stop, 64) != nullptr) break;
  }
  const ReadBytes rest = CountUntilPortable(bytes + i, length - i, counted, stop);
  read.length = i + rest.length;
  read.returns += rest.returns;
  return read;
}

NthReturn FindNthSse2(const unsigned char* bytes, std::size_t length, std::size_t n, unsigned char byte) {
  NthReturn found;
  std::size_t i = 0, seen = 0;
  bool breakBefore = false;
  const __m128i wanted = Splat16(byte), cr = Splat16(kCr), lf = Splat16(kLf);
  while (length - i >= 64) {
    std::uint64_t hits = 0, breaks = 0;  // a bit a byte
    for (int k = 0; k < 4; ++k) {
      const __m128i block = Load16(bytes + i + 16 * k);
      const auto shift = static_cast<unsigned>(16 * k);
      // Bit 16 * k + j stands for byte 16 * k + j of the block. The mask is widened to 64 bits
      // first, as a shift by up to 48 would not fit an int.
      hits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)))} << shift;
      const __m128i isBreak = _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf));
      breaks |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(isBreak))} << shift;
    }
    const auto count = static_cast<std::size_t>(__builtin_popcountll(hits));
    // Neither `seen` nor `i` has moved yet, so `seen` stays below n. With n = 10, 8 seen and 3 in
    // this block, FindNthFrom starts at the block's first byte with 8 seen.
    if (seen + count >= n) break;  // the n-th is among these: they are read one by one
    seen += count;
    // Shifted up by one, a break at bit 4 meets a hit at bit 5, the byte right after it. Bit 0 has
    // its neighbour in the block before, which `breakBefore` supplies.
    found.afterBreaks += static_cast<std::size_t>(__builtin_popcountll(hits & (breaks << 1 | breakBefore)));
    breakBefore = (breaks >> 63) != 0;
    i += 64;
  }
  return FindNthFrom(bytes, length, n, byte, i, seen, breakBefore, found);
}

// Extends `run`, the bytes of one kind in a row before a block of 16, by the block, whose
// bytes of that kind are the bits of `mask`; true once a run of `wanted` is found.
bool ExtendRun(std::size_t& run, unsigned mask, std::size_t wanted) {
  // Taken apart from the rest because the count of leading zeros below would get 0 here, for which
  // __builtin_clz is undefined.
  if (mask == 0xFFFF) {
    run += 16;
    return run >= wanted;
  }
  // The block's first bytes go on with the run before it: a run of 5 and a mask ending in 0111
  // make 8.
  if (run + static_cast<std::size_t>(__builtin_ctz(~mask)) >= wanted) return true;
  std::size_t longest = 0;  // the longest run inside the block
  // Each round shortens every run of ones by one bit, so the rounds until none is left are the
  // longest run: 01110110, 00110010, 00010000, 0 gives 3.
  for (unsigned m = mask; m != 0; m &= m >> 1) ++longest;
  if (longest >= wanted) return true;
  // The block's 16 bits are moved to the top, inverted: 0xC000 becomes 0x3FFF0000, whose two
  // leading zeros are the two bytes a next block may go on from.
  run = static_cast<std::size_t>(__builtin_clz(~mask << 16));  // those at the block's end
  return false;
}

bool HoldsRunSse2(const unsigned char* bytes, std::size_t length, std::size_t breaksWanted, unsigned char single,
                  std::size_t singlesWanted) {
  std::size_t breaks = 0, singles = 0;  // the runs of each that end before bytes[i]
  std::size_t i = 0;
  const __m128i cr = Splat16(kCr), lf = Splat16(kLf), one = Splat16(single);
  for (; length - i >= 16; i += 16) {
    const __m128i block = Load16(bytes + i);
    const auto ones = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, one)));
    const auto brks =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))));
    // Both runs are brought up to date for each block that does not end the search; the second
    // call is skipped only when the answer is already true.
    if (ExtendRun(breaks, brks, breaksWanted) || ExtendRun(singles, ones, singlesWanted)) return true;
  }
  // The last bytes, at most 15, go on with the runs carried out of the blocks, so a run across
  // that border is counted whole.
  for (; i < length; ++i) {
    const unsigned char b = bytes[i];
    breaks = b == kCr || b == kLf ? breaks + 1 : 0;
    singles = b == single ? singles + 1 : 0;
    if (breaks >= breaksWanted || singles >= singlesWanted) return true;
  }
  return false;
}

SCRIVLET_AVX2 __m256i Load32(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
SCRIVLET_AVX2 __m256i Splat32(unsigned char byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
// A bit for each of the 32 bytes that a comparison found.
SCRIVLET_AVX2 std::uint64_t Mask32(__m256i found) {
  // Byte 31 sets the sign bit of the int; without the unsigned cast, widening would fill the upper
  // 32 bits with ones.
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(found))};
}

SCRIVLET_AVX2 const unsigned char* FindAnyAvx2(const unsigned char* p, const unsigned char* end, ByteSet set) {
  const __m256i a = Splat32(set.a), b = Splat32(set.b), c = Splat32(set.c), d = Splat32(set.d);
  while (end - p >= 32) {
    const __m256i block = Load32(p);
    const __m256i hits = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(block, a), _mm256_cmpeq_epi8(block, b)),
                                         _mm256_or_si256(_mm256_cmpeq_epi8(block, c), _mm256_cmpeq_epi8(block, d)));
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 32;
  }
  // Under 32 bytes are left, so the SSE2 form takes at most one block of 16 before it goes byte by
  // byte.
  return FindAnySse2(p, end, set);
}

SCRIVLET_AVX2 ReadBytes CountUntilAvx2(const unsigned char* bytes, std::size_t length, unsigned char counted,
                                       unsigned char stop) {
  ReadBytes read;
  std::size_t i = 0;
  const __m256i count = Splat32(counted), ends = Splat32(stop), zero = _mm256_setzero_si256();
  while (length - i >= 128) {
    __m256i lanes = zero;
    // Again four matches a lane each round, so the same bound of 63 rounds holds with blocks of
    // 128.
    for (int round = 0; round < 63 && length - i >= 128; ++round, i += 128) {
      const __m256i a = Load32(bytes + i), b = Load32(bytes + i + 32), c = Load32(bytes + i + 64),
                    d = Load32(bytes + i + 96);
      const __m256i stops = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, ends), _mm256_cmpeq_epi8(b, ends)),
                                            _mm256_or_si256(_mm256_cmpeq_epi8(c, ends), _mm256_cmpeq_epi8(d, ends)));
      if (_mm256_movemask_epi8(stops) != 0) break;
      lanes = _mm256_sub_epi8(
          lanes, _mm256_add_epi8(_mm256_add_epi8(_mm256_cmpeq_epi8(a, count), _mm256_cmpeq_epi8(b, count)),
                                 _mm256_add_epi8(_mm256_cmpeq_epi8(c, count), _mm256_cmpeq_epi8(d, count))));
    }
    const __m256i sums = _mm256_sad_epu8(lanes, zero);
    read.returns += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                             _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
    // As in the SSE2 form, this ends the outer loop when a stop, not the round limit, ended the
    // inner one.
    if (length - i >= 128 && std::memchr(bytes + i, stop, 128) != nullptr) break;
  }
  // The SSE2 form may still take 64 of these bytes at once: with the stop at offset 100, it counts
  // the first 64 in lanes and leaves 36 before the stop to the portable count.
  const ReadBytes rest = CountUntilSse2(bytes + i, length - i, counted, stop);
  read.length = i + rest.length;
  read.returns += rest.returns;
  return read;
}

// Two loads of 32 build the same 64-bit masks as the SSE2 form's four of 16, so the carry between
// blocks and the hand-over to FindNthFrom are the same.
SCRIVLET_AVX2 NthReturn FindNthAvx2(const unsigned char* bytes, std::size_t length, std::size_t n, unsigned char byte) {
  NthReturn found;
  std::size_t i = 0, seen = 0;
  bool breakBefore = false;
  const __m256i wanted = Splat32(byte), cr = Splat32(kCr), lf = Splat32(kLf);
  while (length - i >= 64) {
    const __m256i low = Load32(bytes + i), high = Load32(bytes + i + 32);
    const std::uint64_t hits = Mask32(_mm256_cmpeq_epi8(low, wanted)) | Mask32(_mm256_cmpeq_epi8(high, wanted)) << 32;
    const std::uint64_t breaks = Mask32(_mm256_or_si256(_mm256_cmpeq_epi8(low, cr), _mm256_cmpeq_epi8(low, lf))) |
                                 Mask32(_mm256_or_si256(_mm256_cmpeq_epi8(high, cr), _mm256_cmpeq_epi8(high, lf)))
                                     << 32;
    const auto count = static_cast<std::size_t>(__builtin_popcountll(hits));
    if (seen + count >= n) break;
    seen += count;
    found.afterBreaks += static_cast<std::size_t>(__builtin_popcountll(hits & (breaks << 1 | breakBefore)));
    breakBefore = (breaks >> 63) != 0;
    i += 64;
  }
  return FindNthFrom(bytes, length, n, byte, i, seen, breakBefore, found);
}

}  // namespace

// The entries are matched to the fields of ScanKernels by position, so both must keep one order.
// The header's extern declarations make these constants visible outside this file.
const ScanKernels kSse2Kernels = {FindAnySse2, RunOfSse2, PairsOfSse2, CountUntilSse2, FindNthSse2, HoldsRunSse2};
const ScanKernels kAvx2Kernels = {FindAnyAvx2, RunOfSse2, PairsOfSse2, CountUntilAvx2, FindNthAvx2, HoldsRunSse2};
#endif
