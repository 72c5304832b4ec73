// The searches the line scanner is built on, each in a portable form (scankernels.cpp) and
// with SSE2 and AVX2 (scankernels_x86.cpp). Every form gives the same results.
#pragma once
#include <cstddef>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "io/linescan.h"

// Up to four byte values a search looks for (a value may stand more than once).
struct ByteSet {
  unsigned char a, b, c, d;
};

struct ScanKernels {
  // The first byte of [p, end) that is in `set`, or end.
  const unsigned char* (*findAny)(const unsigned char* p, const unsigned char* end, ByteSet set);
  // How many bytes `byte` stand from p on, one after another, within [p, end).
  std::size_t (*runOf)(const unsigned char* p, const unsigned char* end, unsigned char byte);
  // How many pairs `first`, `second` stand from p on, one after another, within [p, end).
  std::size_t (*pairsOf)(const unsigned char* p, const unsigned char* end, unsigned char first, unsigned char second);
  // Where the first byte `stop` stands in bytes[0 .. length) (length when none does), and
  // how many bytes `counted` stand before it.
  ReadBytes (*countUntil)(const unsigned char* bytes, std::size_t length, unsigned char counted, unsigned char stop);
  // Where the n-th byte `byte` stands (n >= 1; length when fewer do), and how many of those
  // before it come right after a CR or an LF.
  NthReturn (*findNth)(const unsigned char* bytes, std::size_t length, std::size_t n, unsigned char byte);
  // Whether bytes[0 .. length) holds `breaks` bytes in a row each a CR or an LF, or
  // `singles` bytes `single` in a row.
  bool (*holdsRun)(const unsigned char* bytes, std::size_t length, std::size_t breaks, unsigned char single,
                   std::size_t singles);
};

// The searches of a kernel; kBest is the fastest this machine has.
const ScanKernels& KernelsOf(ScanKernel kernel);

// The search for the n-th `byte` of bytes[0 .. length), one byte at a time from bytes[i] on,
// `seen` of them before it and `breakBefore` when the byte before is a CR or an LF: the
// portable form, and the tail of the vector ones.
NthReturn FindNthFrom(const unsigned char* bytes, std::size_t length, std::size_t n, unsigned char byte, std::size_t i,
                      std::size_t seen, bool breakBefore, NthReturn found);
// The portable count, for the vector forms' tails.
ReadBytes CountUntilPortable(const unsigned char* bytes, std::size_t length, unsigned char counted, unsigned char stop);

#if defined(__x86_64__)
extern const ScanKernels kSse2Kernels;
extern const ScanKernels kAvx2Kernels;  // only where the processor has AVX2 and POPCNT
#endif

// The searches that mostly stop within a few bytes, inline: a scan runs them for every
// line, where a call would cost as much as the search. The vector form is SSE2, also for
// the AVX2 kernel.

inline const unsigned char* FindAnyPortable(const unsigned char* p, const unsigned char* end, ByteSet set) {
  for (; p < end; ++p) {
    const unsigned char b = *p;
    if (b == set.a || b == set.b || b == set.c || b == set.d) return p;
  }
  return end;
}

inline std::size_t RunOfPortable(const unsigned char* p, const unsigned char* end, unsigned char byte) {
  const unsigned char* start = p;
  while (p < end && *p == byte) ++p;
  return static_cast<std::size_t>(p - start);
}

inline std::size_t PairsOfPortable(const unsigned char* p, const unsigned char* end, unsigned char first,
                                   unsigned char second) {
  const unsigned char* start = p;
  while (end - p >= 2 && p[0] == first && p[1] == second) p += 2;
  return static_cast<std::size_t>(p - start) / 2;
}

#if defined(__x86_64__)
inline __m128i Load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Splat16(unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

inline const unsigned char* FindAnySse2(const unsigned char* p, const unsigned char* end, ByteSet set) {
  const __m128i a = Splat16(set.a), b = Splat16(set.b), c = Splat16(set.c), d = Splat16(set.d);
  while (end - p >= 16) {
    const __m128i block = Load16(p);
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, a), _mm_cmpeq_epi8(block, b)),
                                      _mm_or_si128(_mm_cmpeq_epi8(block, c), _mm_cmpeq_epi8(block, d)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  return FindAnyPortable(p, end, set);
}

inline std::size_t RunOfSse2(const unsigned char* p, const unsigned char* end, unsigned char byte) {
  const unsigned char* start = p;
  const __m128i v = Splat16(byte);
  while (end - p >= 16) {
    const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(Load16(p), v));
    if (same != 0xFFFF) return static_cast<std::size_t>(p - start) + __builtin_ctz(~static_cast<unsigned>(same));
    p += 16;
  }
  return static_cast<std::size_t>(p - start) + RunOfPortable(p, end, byte);
}

inline std::size_t PairsOfSse2(const unsigned char* p, const unsigned char* end, unsigned char first,
                               unsigned char second) {
  if (end - p < 2 || p[0] != first || p[1] != second) return 0;  // mostly a line follows
  const unsigned char* start = p;
  const __m128i pairs = _mm_set1_epi16(static_cast<short>(second << 8 | first));
  const auto same = [&](const unsigned char* at) { return _mm_cmpeq_epi8(Load16(at), pairs); };
  while (end - p >= 64) {
    const __m128i all = _mm_and_si128(_mm_and_si128(same(p), same(p + 16)), _mm_and_si128(same(p + 32), same(p + 48)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
    p += 64;
  }
  while (end - p >= 16 && _mm_movemask_epi8(same(p)) == 0xFFFF) p += 16;
  return static_cast<std::size_t>(p - start) / 2 + PairsOfPortable(p, end, first, second);
}
#endif

// The short searches in the form a kernel takes, for a scan to run inline.
struct PortableSearch {
  static const unsigned char* FindAny(const unsigned char* p, const unsigned char* end, ByteSet set) {
    return FindAnyPortable(p, end, set);
  }
  static std::size_t RunOf(const unsigned char* p, const unsigned char* end, unsigned char byte) {
    return RunOfPortable(p, end, byte);
  }
  static std::size_t PairsOf(const unsigned char* p, const unsigned char* end, unsigned char first,
                             unsigned char second) {
    return PairsOfPortable(p, end, first, second);
  }
};
#if defined(__x86_64__)
struct VectorSearch {
  static const unsigned char* FindAny(const unsigned char* p, const unsigned char* end, ByteSet set) {
    return FindAnySse2(p, end, set);
  }
  static std::size_t RunOf(const unsigned char* p, const unsigned char* end, unsigned char byte) {
    return RunOfSse2(p, end, byte);
  }
  static std::size_t PairsOf(const unsigned char* p, const unsigned char* end, unsigned char first,
                             unsigned char second) {
    return PairsOfSse2(p, end, first, second);
  }
};
#else
using VectorSearch = PortableSearch;
#endif
