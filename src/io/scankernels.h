// The searches the line scanner is built on, each in a portable form (scankernels.cpp) and
// with SSE2 and AVX2 (scankernels_x86.cpp). Every form gives the same results.
#pragma once
#include <cstddef>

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
  std::size_t (*pairsOf)(const unsigned char* p, const unsigned char* end, unsigned char first,
                         unsigned char second);
  // Where the first byte `stop` stands in bytes[0 .. length) (length when none does), and
  // how many bytes `counted` stand before it.
  ReadBytes (*countUntil)(const unsigned char* bytes, std::size_t length, unsigned char counted,
                          unsigned char stop);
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

// The portable searches, for the vector forms' tails.
const unsigned char* FindAnyPortable(const unsigned char* p, const unsigned char* end, ByteSet set);
ReadBytes CountUntilPortable(const unsigned char* bytes, std::size_t length, unsigned char counted,
                             unsigned char stop);

#if defined(__x86_64__)
extern const ScanKernels kSse2Kernels;
extern const ScanKernels kAvx2Kernels;  // only where the processor has AVX2 and POPCNT
#endif
