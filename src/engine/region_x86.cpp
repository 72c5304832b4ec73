// The AVX2 kernels of the region passes, for machines that have it: 32 positions at a
// time. Their portable twins, which give the same bytes, are in region.cpp.
#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <cstring>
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
      for (std::size_t t = 2; t < length; ++t) {
        m = _mm256_and_si256(m, Equal(at + t, p[t]));
        // A long pattern is given up once it stands nowhere in the block.
        if ((t & 7) == 7 && _mm256_testz_si256(m, m)) break;
      }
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
  // The blocks with a match are listed: from `first` to `last`, the end of the last one.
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
  if (length <= kCoverLength) {
    // A short match's bytes reach at most into the next block: each block is hidden where
    // the marks of the length - 1 positions before it and its own are set.
    const std::size_t stop = std::min(last + kLaneBytes, end);
    for (std::size_t i = first; i < stop; i += kLaneBytes) {
      const __m256i m = Load(marks + i);
      __m256i cover = m;
      for (std::size_t j = 1; j < length; ++j) cover = _mm256_or_si256(cover, Load(marks + i - j));
      Store(work + i, _mm256_andnot_si256(cover, Load(work + i)));
      Store(ids + i, _mm256_blendv_epi8(Load(ids + i), id, m));
    }
    return;
  }
  // A long match is hidden by itself, with stores of zeros over its bytes alone (the last
  // one overlaps the one before it); the matches taken share no byte, so this costs no
  // more than the bytes they hold.
  static_assert(kCoverLength >= 16, "a long match takes a store of 16 bytes at least");
  const __m256i zero = _mm256_setzero_si256();
  const __m128i half = _mm_setzero_si128();
  for (std::size_t i = first; i < last; i += kLaneBytes) {
    const __m256i m = Load(marks + i);
    Store(ids + i, _mm256_blendv_epi8(Load(ids + i), id, m));
    for (auto bits = static_cast<unsigned>(_mm256_movemask_epi8(m)); bits != 0; bits &= bits - 1) {
      unsigned char* at = work + i + static_cast<std::size_t>(__builtin_ctz(bits));
      if (length < kLaneBytes) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + length - 16), half);
        continue;
      }
      for (std::size_t j = 0; j + kLaneBytes < length; j += kLaneBytes) Store(at + j, zero);
      Store(at + length - kLaneBytes, zero);
    }
  }
}

namespace {

// The bytes of the block at i + t split into nibbles, for t below kGroupLength.
struct Nibbles {
  __m256i low[kGroupLength], high[kGroupLength];
};

SCRIVLET_AVX2 inline void Split(__m256i x, __m256i& low, __m256i& high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  low = _mm256_and_si256(x, nibble);
  high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
}

// The rules of the group that stand at each position of the block, as bits.
template <std::size_t kLength>
SCRIVLET_AVX2 inline __m256i GroupMatches(const RuleGroup& group, const Nibbles& n) {
  __m256i m = _mm256_and_si256(_mm256_shuffle_epi8(Repeated(group.low[0]), n.low[0]),
                               _mm256_shuffle_epi8(Repeated(group.high[0]), n.high[0]));
  for (std::size_t t = 1; t < kLength; ++t)
    m = _mm256_and_si256(m, _mm256_and_si256(_mm256_shuffle_epi8(Repeated(group.low[t]), n.low[t]),
                                             _mm256_shuffle_epi8(Repeated(group.high[t]), n.high[t])));
  return m;
}

// GroupMatches for a group matched as `length` bytes long (1 to 4).
SCRIVLET_AVX2 inline __m256i GroupMatchesOf(std::size_t length, const RuleGroup& group, const Nibbles& n) {
  switch (length) {
    case 1:
      return GroupMatches<1>(group, n);
    case 2:
      return GroupMatches<2>(group, n);
    case 3:
      return GroupMatches<3>(group, n);
    default:
      return GroupMatches<4>(group, n);
  }
}

// The block `now` moved on by kShift positions, the positions before it from `before`.
template <int kShift>
SCRIVLET_AVX2 inline __m256i ShiftIn(__m256i before, __m256i now) {
  if constexpr (kShift == 0) {
    return now;
  } else {
    return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21), 16 - kShift);
  }
}

// The largest id the rules in m write at offset kOffset.
template <int kOffset>
SCRIVLET_AVX2 inline __m256i TopId(const RuleGroup& group, __m256i before, __m256i now) {
  const __m256i m = ShiftIn<kOffset>(before, now);
  __m256i low, high;
  Split(m, low, high);
  return _mm256_max_epu8(_mm256_shuffle_epi8(Repeated(group.topLow[kOffset]), low),
                         _mm256_shuffle_epi8(Repeated(group.topHigh[kOffset]), high));
}

template <std::size_t kLength>
SCRIVLET_AVX2 inline __m256i GroupIds(const RuleGroup& group, const Nibbles& n, __m256i& carry, __m256i acc) {
  const __m256i m = GroupMatches<kLength>(group, n);
  acc = _mm256_max_epu8(acc, TopId<0>(group, carry, m));
  if constexpr (kLength > 1) acc = _mm256_max_epu8(acc, TopId<1>(group, carry, m));
  if constexpr (kLength > 2) acc = _mm256_max_epu8(acc, TopId<2>(group, carry, m));
  if constexpr (kLength > 3) acc = _mm256_max_epu8(acc, TopId<3>(group, carry, m));
  carry = m;
  return acc;
}

}  // namespace

namespace {

// The bytes the candidates of the group hold at each position of the block (the rules
// whose candidates hold them, as bits), and the largest id written at their starts.
template <std::size_t kLength>
SCRIVLET_AVX2 inline __m256i Held(const RuleGroup& group, __m256i before, __m256i now) {
  __m256i held = now;
  if constexpr (kLength > 1)
    held = _mm256_or_si256(held, _mm256_and_si256(ShiftIn<1>(before, now), Repeated(group.longer[1])));
  if constexpr (kLength > 2)
    held = _mm256_or_si256(held, _mm256_and_si256(ShiftIn<2>(before, now), Repeated(group.longer[2])));
  if constexpr (kLength > 3)
    held = _mm256_or_si256(held, _mm256_and_si256(ShiftIn<3>(before, now), Repeated(group.longer[3])));
  return held;
}

// Held for a group matched as `length` bytes long (1 to 4).
SCRIVLET_AVX2 inline __m256i HeldOf(std::size_t length, const RuleGroup& group, __m256i before, __m256i now) {
  switch (length) {
    case 1:
      return Held<1>(group, before, now);
    case 2:
      return Held<2>(group, before, now);
    case 3:
      return Held<3>(group, before, now);
    default:
      return Held<4>(group, before, now);
  }
}

}  // namespace

namespace {

// The candidates of the grouped ligatures over [begin, end): where each ligature stands in
// the bytes as they came, a plane of rule bits for each group.
template <std::size_t kGroups, std::size_t kLength>
SCRIVLET_AVX2 void MarkLigatureCandidates(const LineEngine& e, SweepBuffers& b, std::size_t begin, std::size_t end) {
  const std::size_t groups = kGroups ? kGroups : e.ligatureGroups.size();
  const std::size_t stride = b.work.size();
  unsigned char* planes = b.candidates.data();
  const unsigned char* work = b.work.data();
  const RuleGroup* all = e.ligatureGroups.data();
  const std::size_t reach = kLength ? kLength : e.ligatureGroupLength;  // bytes looked at from a position
  for (std::size_t i = begin; i < end; i += kLaneBytes) {
    Nibbles n;
    for (std::size_t t = 0; t < reach; ++t) Split(Load(work + i + t), n.low[t], n.high[t]);
    for (std::size_t g = 0; g < groups; ++g) {
      const RuleGroup& group = all[g];
      const __m256i m = GroupMatchesOf(kLength ? kLength : group.length, group, n);
      Store(planes + g * stride + i, m);
    }
  }
}

// Candidates that share bytes: two at one position, or one whose first byte a candidate
// before it holds. Each run of them is settled as the plain passes would.
template <std::size_t kGroups, std::size_t kLength>
SCRIVLET_AVX2 void SettleSharedCandidates(const LineEngine& e, SweepBuffers& b, std::size_t begin, std::size_t end) {
  const std::size_t groups = kGroups ? kGroups : e.ligatureGroups.size();
  const std::size_t stride = b.work.size();
  const unsigned char* planes = b.candidates.data();
  const __m256i zero = _mm256_setzero_si256();
  const RuleGroup* all = e.ligatureGroups.data();
  std::size_t settled = 0;
  for (std::size_t i = begin; i < end; i += kLaneBytes) {
    __m256i starts = zero, several = zero, heldBefore = zero;
    for (std::size_t g = 0; g < groups; ++g) {
      const RuleGroup& group = all[g];
      const __m256i now = Load(planes + g * stride + i), before = Load(planes + g * stride + i - kLaneBytes);
      const __m256i ones = _mm256_set1_epi8(-1);
      const __m256i any = _mm256_xor_si256(_mm256_cmpeq_epi8(now, zero), ones);
      const __m256i two =  // two bits or more
          _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_and_si256(now, _mm256_add_epi8(now, ones)), zero), ones);
      several = _mm256_or_si256(several, _mm256_or_si256(_mm256_and_si256(starts, any), two));
      starts = _mm256_or_si256(starts, any);
      __m256i held;
      switch (kLength ? kLength : group.length) {
        case 1:
          held = zero;
          break;
        case 2:
          held = _mm256_and_si256(ShiftIn<1>(before, now), Repeated(group.longer[1]));
          break;
        case 3:
          held = _mm256_or_si256(_mm256_and_si256(ShiftIn<1>(before, now), Repeated(group.longer[1])),
                                 _mm256_and_si256(ShiftIn<2>(before, now), Repeated(group.longer[2])));
          break;
        default:
          held = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(ShiftIn<1>(before, now), Repeated(group.longer[1])),
                                                 _mm256_and_si256(ShiftIn<2>(before, now), Repeated(group.longer[2]))),
                                 _mm256_and_si256(ShiftIn<3>(before, now), Repeated(group.longer[3])));
          break;
      }
      heldBefore = _mm256_or_si256(heldBefore, held);
    }
    const __m256i shared = _mm256_or_si256(several, _mm256_andnot_si256(_mm256_cmpeq_epi8(heldBefore, zero), starts));
    for (auto bits = static_cast<unsigned>(_mm256_movemask_epi8(shared)); bits != 0; bits &= bits - 1) {
      const std::size_t q = i + static_cast<std::size_t>(__builtin_ctz(bits));
      if (q >= settled) settled = SettleRun(e, b, stride, begin, q);
    }
  }
}

// The matches taken: their ids at their starts, their bytes zeroed.
template <std::size_t kGroups, std::size_t kLength>
SCRIVLET_AVX2 void TakeLigatureMatches(const LineEngine& e, SweepBuffers& b, std::size_t begin, std::size_t end) {
  const std::size_t groups = kGroups ? kGroups : e.ligatureGroups.size();
  const std::size_t stride = b.work.size();
  const unsigned char* planes = b.candidates.data();
  unsigned char* work = b.work.data();
  unsigned char* ids = b.ids.data();
  const __m256i zero = _mm256_setzero_si256();
  const RuleGroup* all = e.ligatureGroups.data();
  for (std::size_t i = begin; i < end; i += kLaneBytes) {
    __m256i held = zero, top = zero;
    for (std::size_t g = 0; g < groups; ++g) {
      const RuleGroup& group = all[g];
      const __m256i now = Load(planes + g * stride + i), before = Load(planes + g * stride + i - kLaneBytes);
      top = _mm256_max_epu8(top, TopId<0>(group, before, now));
      held = _mm256_or_si256(held, HeldOf(kLength ? kLength : group.length, group, before, now));
    }
    Store(work + i, _mm256_and_si256(Load(work + i), _mm256_cmpeq_epi8(held, zero)));
    Store(ids + i, top);  // the first ids of the region
  }
}

// The grouped ligatures over [begin, end) of the region with kGroups groups, each matched
// as kLength bytes long: the longest group's length, which gives the same matches (past
// its own length a group's rules stand everywhere and hold nothing). Either may be 0 for
// the engine's own count and each group's own length.
template <std::size_t kGroups, std::size_t kLength>
SCRIVLET_AVX2 void LigatureGroupsWith(const LineEngine& e, SweepBuffers& b, std::size_t begin, std::size_t end) {
  MarkLigatureCandidates<kGroups, kLength>(e, b, begin, end);
  SettleSharedCandidates<kGroups, kLength>(e, b, begin, end);
  TakeLigatureMatches<kGroups, kLength>(e, b, begin, end);
}

}  // namespace

SCRIVLET_AVX2 void LigatureGroupsAvx2(const LineEngine& e, SweepBuffers& b, std::size_t begin, std::size_t end) {
  const std::size_t groups = e.ligatureGroups.size();
  const std::size_t stride = b.work.size();
  if (b.candidates.size() != groups * stride) {
    b.candidates.resize(groups * stride);
    b.planesCleared = false;
  }
  if (!b.planesCleared) {  // before the first line, where no candidate stands
    for (std::size_t g = 0; g < groups; ++g) std::memset(b.candidates.data() + g * stride, 0, begin);
    b.planesCleared = true;
  }
  // Kernels made for the usual counts of groups, the others with loops over them.
  using Kernel = void (*)(const LineEngine&, SweepBuffers&, std::size_t, std::size_t);
  static constexpr Kernel kKernels[3][4] = {
      {LigatureGroupsWith<1, 1>, LigatureGroupsWith<1, 2>, LigatureGroupsWith<1, 3>, LigatureGroupsWith<1, 4>},
      {LigatureGroupsWith<2, 1>, LigatureGroupsWith<2, 2>, LigatureGroupsWith<2, 3>, LigatureGroupsWith<2, 4>},
      {LigatureGroupsWith<3, 1>, LigatureGroupsWith<3, 2>, LigatureGroupsWith<3, 3>, LigatureGroupsWith<3, 4>}};
  const std::size_t length = e.ligatureGroupLength;
  if (groups >= 1 && groups <= 3 && length >= 1 && length <= kGroupLength) {
    kKernels[groups - 1][length - 1](e, b, begin, end);
  } else {
    LigatureGroupsWith<0, 0>(e, b, begin, end);
  }
}

namespace {

// The preferences over [begin, end) of the region with kGroups groups of at most kLength
// bytes (0: the engine's own count, each group's own length). For each offset j the
// largest id the matches at each position write j bytes on is found for all groups at
// once, then moved j positions on, the positions before them from the block before.
template <std::size_t kGroups, std::size_t kLength>
SCRIVLET_AVX2 void PreferencesWith(const LineEngine& e, const unsigned char* work, unsigned char* ids,
                                   std::size_t begin, std::size_t end) {
  const std::size_t groups = kGroups ? kGroups : e.preferenceGroups.size();
  const std::size_t reach = kLength ? kLength : e.groupLength;
  const RuleGroup* all = e.preferenceGroups.data();
  const Lane* lanes = e.lanes.data();
  const __m256i zero = _mm256_setzero_si256();
  __m256i carry[kGroupLength] = {zero, zero, zero, zero};  // the block before's ids by offset (none before the region)
  for (std::size_t i = begin; i < end; i += kLaneBytes) {
    const unsigned char* at = work + i;
    Nibbles n;
    for (std::size_t t = 0; t < reach; ++t) Split(Load(at + t), n.low[t], n.high[t]);
    __m256i top[kGroupLength] = {zero, zero, zero, zero};
    for (std::size_t g = 0; g < groups; ++g) {
      const RuleGroup& group = all[g];
      const std::size_t length = kLength ? kLength : group.length;
      const __m256i m = GroupMatchesOf(length, group, n);
      __m256i low, high;
      Split(m, low, high);
      for (std::size_t j = 0; j < length; ++j)
        top[j] = _mm256_max_epu8(top[j], _mm256_max_epu8(_mm256_shuffle_epi8(Repeated(group.topLow[j]), low),
                                                         _mm256_shuffle_epi8(Repeated(group.topHigh[j]), high)));
    }
    __m256i acc = _mm256_max_epu8(Load(ids + i), top[0]);
    if (reach > 1) acc = _mm256_max_epu8(acc, ShiftIn<1>(carry[1], top[1]));
    if (reach > 2) acc = _mm256_max_epu8(acc, ShiftIn<2>(carry[2], top[2]));
    if (reach > 3) acc = _mm256_max_epu8(acc, ShiftIn<3>(carry[3], top[3]));
    for (std::size_t j = 1; j < reach; ++j) carry[j] = top[j];
    for (std::size_t k = 0; k < e.longWrites.size(); ++k) {
      const RegionWrite& write = e.longWrites[k];
      const __m256i m = Matches(at - write.offset, lanes + write.first, write.length);
      acc = _mm256_max_epu8(acc, _mm256_and_si256(m, Repeated(e.longWriteIds[k])));
    }
    Store(ids + i, acc);
  }
}

}  // namespace

SCRIVLET_AVX2 void PreferencePassAvx2(const LineEngine& e, const unsigned char* work, unsigned char* ids,
                                      std::size_t begin, std::size_t end) {
  // Kernels made for the usual counts of groups, the others with loops over them.
  using Kernel = void (*)(const LineEngine&, const unsigned char*, unsigned char*, std::size_t, std::size_t);
  static constexpr Kernel kKernels[4][4] = {
      {PreferencesWith<1, 1>, PreferencesWith<1, 2>, PreferencesWith<1, 3>, PreferencesWith<1, 4>},
      {PreferencesWith<2, 1>, PreferencesWith<2, 2>, PreferencesWith<2, 3>, PreferencesWith<2, 4>},
      {PreferencesWith<3, 1>, PreferencesWith<3, 2>, PreferencesWith<3, 3>, PreferencesWith<3, 4>},
      {PreferencesWith<4, 1>, PreferencesWith<4, 2>, PreferencesWith<4, 3>, PreferencesWith<4, 4>}};
  const std::size_t groups = e.preferenceGroups.size(), length = e.groupLength;
  if (groups >= 1 && groups <= 4 && length >= 1 && length <= kGroupLength) {
    kKernels[groups - 1][length - 1](e, work, ids, begin, end);
  } else {
    PreferencesWith<0, 0>(e, work, ids, begin, end);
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

#endif
