// The AVX2 kernels of the region passes, for machines that have it: 32 positions at a
// time. Their portable twins, which give the same bytes, are in region.cpp.
#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "engine/prepared.h"

#define SCRIVLET_AVX2 __attribute__((target("avx2,popcnt")))

namespace {

SCRIVLET_AVX2 inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

SCRIVLET_AVX2 inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

SCRIVLET_AVX2 inline __m256i Repeated(const Lane& lane) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(lane.bytes));
}

// 0xFF where the byte at `at` is the lane's byte.
SCRIVLET_AVX2 inline __m256i Equal(const unsigned char* at, const Lane& lane) {
  return _mm256_cmpeq_epi8(Load(at), Repeated(lane));
}

// 0xFF where the pattern of `length` bytes (one lane each) stands at `at`.
SCRIVLET_AVX2 inline __m256i Matches(const unsigned char* at, const Lane* p, std::size_t length) {
  switch (length) {
    case 1:
      return Equal(at, p[0]);
    case 2:
      return _mm256_and_si256(Equal(at, p[0]), Equal(at + 1, p[1]));
    case 3:
      return _mm256_and_si256(_mm256_and_si256(Equal(at, p[0]), Equal(at + 1, p[1])), Equal(at + 2, p[2]));
    default: {
      __m256i m = _mm256_and_si256(Equal(at, p[0]), Equal(at + 1, p[1]));
      for (std::size_t t = 2; t < length; ++t) m = _mm256_and_si256(m, Equal(at + t, p[t]));
      return m;
    }
  }
}

// 0xFF where the byte x is in the set looked up by `set` (DrawLookup).
SCRIVLET_AVX2 inline __m256i Member(__m256i x, const Lane* set) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_and_si256(x, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  const __m256i row =
      _mm256_blendv_epi8(_mm256_shuffle_epi8(Repeated(set[0]), low), _mm256_shuffle_epi8(Repeated(set[1]), low), x);
  const __m256i bit = _mm256_shuffle_epi8(Repeated(set[2]), high);
  return _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit);
}

}  // namespace

SCRIVLET_AVX2 void LigaturePassAvx2(const LineEngine& e, const RegionLigature& rule, unsigned char* work,
                                    unsigned char* ids, unsigned char* marks, std::size_t begin, std::size_t end) {
  const Lane* p = e.lanes.data() + rule.first;
  const std::size_t length = rule.length;
  // The blocks with a match are listed; a match's bytes reach at most into the next block.
  std::size_t first = end, last = begin;
  for (std::size_t i = begin; i < end; i += kLaneBytes) {
    const __m256i m = Matches(work + i, p, length);
    Store(marks + i, m);
    if (!_mm256_testz_si256(m, m)) {
      first = std::min(first, i);
      last = i + kLaneBytes;
    }
  }
  if (first >= last) return;
  if (rule.overlaps) {
    // The search from the left: a match that starts on bytes a match taken before holds
    // is dropped.
    std::size_t free = 0;
    for (std::size_t i = first; i < last; i += kLaneBytes) {
      auto bits = static_cast<unsigned>(_mm256_movemask_epi8(Load(marks + i)));
      while (bits != 0) {
        const std::size_t q = i + static_cast<std::size_t>(__builtin_ctz(bits));
        bits &= bits - 1;
        if (q < free) {
          marks[q] = 0;
        } else {
          free = q + length;
        }
      }
    }
  }
  const __m256i id = _mm256_set1_epi8(static_cast<char>(rule.id));
  const std::size_t stop = std::min(last + kLaneBytes, end);
  for (std::size_t i = first; i < stop; i += kLaneBytes) {
    const __m256i m = Load(marks + i);
    __m256i cover = m;
    for (std::size_t j = 1; j < length; ++j) cover = _mm256_or_si256(cover, Load(marks + i - j));
    Store(work + i, _mm256_andnot_si256(cover, Load(work + i)));
    Store(ids + i, _mm256_blendv_epi8(Load(ids + i), id, m));
  }
}

namespace {

// The bytes of the region around the block at `at`, from 2 before it to 2 after it.
struct Around {
  __m256i before2, before1, at0, after1, after2;
};

// Byte kByte of the matches whose byte kOffset is at the block.
template <std::size_t kByte, std::size_t kOffset>
SCRIVLET_AVX2 inline __m256i Byte(const Around& w) {
  constexpr int shift = static_cast<int>(kByte) - static_cast<int>(kOffset);
  if constexpr (shift == -2) return w.before2;
  if constexpr (shift == -1) return w.before1;
  if constexpr (shift == 0) return w.at0;
  if constexpr (shift == 1) return w.after1;
  return w.after2;
}

// The largest id of the short writes of one length and offset at each position, or `acc`.
template <std::size_t kLength, std::size_t kOffset>
SCRIVLET_AVX2 inline __m256i ShortWrites(const std::vector<ShortWrite>& writes, const Around& w, __m256i acc) {
  for (const ShortWrite& write : writes) {
    __m256i m = _mm256_cmpeq_epi8(Byte<0, kOffset>(w), Repeated(write.pattern[0]));
    if constexpr (kLength > 1) m = _mm256_and_si256(m, _mm256_cmpeq_epi8(Byte<1, kOffset>(w), Repeated(write.pattern[1])));
    if constexpr (kLength > 2) m = _mm256_and_si256(m, _mm256_cmpeq_epi8(Byte<2, kOffset>(w), Repeated(write.pattern[2])));
    acc = _mm256_max_epu8(acc, _mm256_and_si256(m, Repeated(write.id)));
  }
  return acc;
}

}  // namespace

SCRIVLET_AVX2 void PreferencePassAvx2(const LineEngine& e, const unsigned char* work, unsigned char* ids,
                                      std::size_t begin, std::size_t end) {
  const std::vector<ShortWrite>* writes = e.shortWrites;
  const Lane* lanes = e.lanes.data();
  for (std::size_t i = begin; i < end; i += kLaneBytes) {
    const unsigned char* at = work + i;
    const Around w{Load(at - 2), Load(at - 1), Load(at), Load(at + 1), Load(at + 2)};
    __m256i acc = Load(ids + i);
    acc = ShortWrites<1, 0>(writes[ShortWriteKind(1, 0)], w, acc);
    acc = ShortWrites<2, 0>(writes[ShortWriteKind(2, 0)], w, acc);
    acc = ShortWrites<2, 1>(writes[ShortWriteKind(2, 1)], w, acc);
    acc = ShortWrites<3, 0>(writes[ShortWriteKind(3, 0)], w, acc);
    acc = ShortWrites<3, 1>(writes[ShortWriteKind(3, 1)], w, acc);
    acc = ShortWrites<3, 2>(writes[ShortWriteKind(3, 2)], w, acc);
    for (std::size_t k = 0; k < e.longWrites.size(); ++k) {
      const RegionWrite& write = e.longWrites[k];
      const __m256i m = Matches(at - write.offset, lanes + write.first, write.length);
      acc = _mm256_max_epu8(acc, _mm256_and_si256(m, Repeated(e.longWriteIds[k])));
    }
    Store(ids + i, acc);
  }
}

SCRIVLET_AVX2 std::size_t MakeTokensAvx2(const LineEngine& e, const unsigned char* work, const unsigned char* ids,
                                         std::size_t count, std::uint16_t* to) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
  std::size_t draws = 0;
  for (std::size_t k = 0; k < count; k += kLaneBytes) {
    const __m256i w = Load(work + k), id = Load(ids + k);
    const __m256i none = _mm256_cmpeq_epi8(id, zero);  // no code written: the byte is the token
    const __m256i low = _mm256_permute4x64_epi64(_mm256_blendv_epi8(id, w, none), 0xD8);
    const __m256i high = _mm256_permute4x64_epi64(_mm256_andnot_si256(none, one), 0xD8);
    Store(to + k, _mm256_unpacklo_epi8(low, high));
    Store(to + k + 16, _mm256_unpackhi_epi8(low, high));
    const __m256i drawn = _mm256_blendv_epi8(Member(id, e.drawLookup + 3), Member(w, e.drawLookup), none);
    auto bits = static_cast<unsigned>(_mm256_movemask_epi8(drawn));
    if (count - k < kLaneBytes) bits &= (1u << (count - k)) - 1;
    draws += static_cast<std::size_t>(__builtin_popcount(bits));
  }
  return draws;
}

SCRIVLET_AVX2 void FillStatesAvx2(std::uint32_t last, std::uint32_t* s, std::size_t count) {
  const std::size_t lead = count < kLanes ? count : kLanes;
  for (std::size_t i = 0; i < lead; ++i) {
    last = LcgStep(last);
    s[i] = last;
  }
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(kLaneJump.multiplier));
  const __m256i increment = _mm256_set1_epi32(static_cast<int>(kLaneJump.increment));
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(kLcgMask));
  std::size_t i = kLanes;
  for (; i + 8 <= count; i += 8) {
    const __m256i before = Load(s + i - kLanes);
    Store(s + i, _mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(before, multiplier), increment), mask));
  }
  for (; i < count; ++i) s[i] = (kLaneJump.multiplier * s[i - kLanes] + kLaneJump.increment) & kLcgMask;
}

#endif
