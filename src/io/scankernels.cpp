// The portable forms of the scanner's searches, and the choice among the forms.
#include "io/scankernels.h"

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

NthReturn FindNthPortable(const unsigned char* bytes, std::size_t length, std::size_t n, unsigned char byte) {
  return FindNthFrom(bytes, length, n, byte, 0, 0, false, {});
}

bool HoldsRunPortable(const unsigned char* bytes, std::size_t length, std::size_t breaks, unsigned char single,
                      std::size_t singles) {
  // Two runs are counted side by side: breakRun takes CR and LF mixed, singleRun only the one
  // byte. With breaks 6, singles 3 and single CR, three CR LF pairs succeed at the sixth byte,
  // three CRs at the third.
  std::size_t breakRun = 0, singleRun = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char b = bytes[i];
    breakRun = b == kCr || b == kLf ? breakRun + 1 : 0;
    singleRun = b == single ? singleRun + 1 : 0;
    if (breakRun >= breaks || singleRun >= singles) return true;
  }
  return false;
}

const ScanKernels kPortableKernels = {FindAnyPortable,    RunOfPortable,   PairsOfPortable,
                                      CountUntilPortable, FindNthPortable, HoldsRunPortable};

const ScanKernels& BestKernels() {
#if defined(__x86_64__)
  // Tested once, on the first call. SSE2 needs no test, as x86-64 includes it.
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return avx2 ? kAvx2Kernels : kSse2Kernels;
#else
  return kPortableKernels;
#endif
}

}  // namespace

// The starting index, count and previous-break flag are parameters, so a search can go on from
// where another stopped. For the third CR in A CR CR LF CR, the result is at 4 with afterBreaks 1:
// the second CR follows a CR, and the n-th itself is not counted.
NthReturn FindNthFrom(const unsigned char* bytes, std::size_t length, std::size_t n, unsigned char byte, std::size_t i,
                      std::size_t seen, bool breakBefore, NthReturn found) {
  for (; i < length; ++i) {
    const unsigned char b = bytes[i];
    if (b == byte) {
      if (++seen == n) {
        found.at = i;
        return found;
      }
      found.afterBreaks += breakBefore;
    }
    breakBefore = b == kCr || b == kLf;
  }
  found.at = length;
  return found;
}

ReadBytes CountUntilPortable(const unsigned char* bytes, std::size_t length, unsigned char counted,
                             unsigned char stop) {
  ReadBytes read;
  std::size_t i = 0;
  // The stop byte is tested first, so it is neither counted nor part of the length.
  for (; i < length && bytes[i] != stop; ++i) read.returns += bytes[i] == counted;
  read.length = i;
  return read;
}

const ScanKernels& KernelsOf(ScanKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case ScanKernel::kAvx2:
      return kAvx2Kernels;
    case ScanKernel::kSse2:
      return kSse2Kernels;
#endif
    case ScanKernel::kPortable:
      return kPortableKernels;
    // Takes kBest and, off x86-64, the vector kernels too, which then get the portable table.
    default:
      return BestKernels();
  }
}

std::vector<ScanKernel> MachineScanKernels() {
  std::vector<ScanKernel> kernels;
#if defined(__x86_64__)
  // Comparing table addresses reuses the processor test, so kAvx2 is listed only where BestKernels
  // would choose it.
  if (&BestKernels() == &kAvx2Kernels) kernels.push_back(ScanKernel::kAvx2);
  kernels.push_back(ScanKernel::kSse2);
#endif
  kernels.push_back(ScanKernel::kPortable);
  return kernels;
}
