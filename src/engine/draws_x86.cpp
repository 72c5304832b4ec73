// The x86 kernels of the draws, for machines that have the instructions; their portable
// twins are in draws.cpp.
#if defined(__x86_64__)
#include <immintrin.h>

#include "engine/prepared.h"

__attribute__((target("ssse3,popcnt"))) std::size_t DropZerosShuffled(const std::uint64_t* keepShuffle,
                                                              unsigned char* p, std::size_t count) {
  std::size_t k = 0, i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned keep = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFF;
    const __m128i low = _mm_shuffle_epi8(v, _mm_cvtsi64_si128(static_cast<long long>(keepShuffle[keep & 0xFF])));
    const __m128i high = _mm_shuffle_epi8(_mm_srli_si128(v, 8),
                                          _mm_cvtsi64_si128(static_cast<long long>(keepShuffle[keep >> 8])));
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
