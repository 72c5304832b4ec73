// The x86 kernels of the draws, for machines that have the instructions; their portable
// twins are in draws.cpp.
#if defined(__x86_64__)
#include <immintrin.h>

#include "engine/prepared.h"

// With 8 lanes a multiplication: each state is made from the one kLanes before it.
__attribute__((target("avx2"))) void FillStatesAvx2(std::uint32_t last, std::uint32_t* s, std::size_t count) {
  const std::size_t lead = count < kLanes ? count : kLanes;
  // The first kLanes states have no state kLanes before them in s, so they are chained one by one
  // from last.
  for (std::size_t i = 0; i < lead; ++i) {
    last = LcgStep(last);
    s[i] = last;
  }
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(kLaneJump.multiplier));
  const __m256i increment = _mm256_set1_epi32(static_cast<int>(kLaneJump.increment));
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(kLcgMask));
  std::size_t i = kLanes;
  for (; i + 8 <= count; i += 8) {
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - kLanes));
    // The product wraps at 2^32, a multiple of 2^24, so the 24 bits the mask keeps are still
    // exact.
    const __m256i next = _mm256_add_epi32(_mm256_mullo_epi32(before, multiplier), increment);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i), _mm256_and_si256(next, mask));
  }
  for (; i < count; ++i) s[i] = (kLaneJump.multiplier * s[i - kLanes] + kLaneJump.increment) & kLcgMask;
}

// Closes the gaps in place and in order; bytes from the returned length on are leftovers.
__attribute__((target("ssse3,popcnt"))) std::size_t DropZerosShuffled(const std::uint64_t* keepShuffle,
                                                                      unsigned char* p, std::size_t count) {
  std::size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  // Up to the first byte 0 nothing moves.
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) != 0) break;
  }
  std::size_t k = i;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Inverting also sets the upper 16 bits; unmasked, they would push keep >> 8 past the 256
    // table entries.
    const unsigned keep = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFF;
    // With keep & 0xFF = 00000101 the entry lists places 0 and 2, so those bytes move to the front
    // and k grows by 2.
    const __m128i low = _mm_shuffle_epi8(v, _mm_cvtsi64_si128(static_cast<long long>(keepShuffle[keep & 0xFF])));
    const __m128i high =
        _mm_shuffle_epi8(_mm_srli_si128(v, 8), _mm_cvtsi64_si128(static_cast<long long>(keepShuffle[keep >> 8])));
    // Eight bytes are stored however few are kept. As k never passes i, this stays within the
    // block already loaded in v, and the next store overwrites the surplus.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + k), low);
    k += static_cast<std::size_t>(__builtin_popcount(keep & 0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + k), high);
    k += static_cast<std::size_t>(__builtin_popcount(keep >> 8));
  }
  for (; i < count; ++i) {
    p[k] = p[i];
    k += p[i] != 0;
  }
  return k;
}
#endif
