// The region passes: the ligatures one after another over a whole region, then the
// preferences and the word starts, as the plain passes run over one line. These are the
// portable kernels; region_x86.cpp has their AVX2 twins, which give the same bytes.
//
// Each pass is a few loops over the region that a compiler can turn into vector code of
// its own: a ligature marks where its pattern stands, keeps of overlapping marks the ones
// its search from the left takes, and writes its id at each mark and zeroes the bytes
// under it; a preference marks its matches, then writes the id of each of its codes at
// the offset of that code from each mark, its last code first. SettleRun, for the
// grouped ligatures of the x86 kernels, settles a run of candidates that share bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/prepared.h"

namespace {

// Copies n bytes, for the short lines that fill most regions, with a few moves of fixed
// size that may overlap each other, instead of a call that costs more than the copy.
inline void CopyShort(unsigned char* to, const unsigned char* from, std::size_t n) {
  if (n >= 32) {
    for (std::size_t i = 0; i + 32 < n; i += 32) std::memcpy(to + i, from + i, 32);
    std::memcpy(to + n - 32, from + n - 32, 32);
  } else if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// marks[q] = 0xFF where the pattern p of the given length stands at q, else 0, for q in
// [begin, end); reads before begin and past end, where the region has its zero bytes.
// Returns whether any stands.
bool MarkMatches(const unsigned char* work, const unsigned char* p, std::size_t length, unsigned char* marks,
                 std::size_t begin, std::size_t end) {
  for (std::size_t q = begin; q < end; ++q) marks[q] = work[q] == p[0] ? 0xFF : 0;
  auto any = [&] {
    unsigned char found = 0;
    for (std::size_t q = begin; q < end; ++q) found |= marks[q];
    return found != 0;
  };
  for (std::size_t t = 1; t < length; ++t) {
    const unsigned char* at = work + t;
    const unsigned char byte = p[t];
    for (std::size_t q = begin; q < end; ++q) marks[q] &= at[q] == byte ? 0xFF : 0;
    // A long pattern is given up once it stands nowhere in the region.
    if ((t & 7) == 7 && !any()) return false;
  }
  return any();
}

// Sets ids[q] to id where marks[q - shift] is set, for q in [begin, end).
void WriteId(unsigned char* ids, const unsigned char* marks, std::size_t shift, unsigned char id, std::size_t begin,
             std::size_t end) {
  const unsigned char* m = marks - shift;
  for (std::size_t q = begin; q < end; ++q) ids[q] = static_cast<unsigned char>((ids[q] & ~m[q]) | (id & m[q]));
}

}  // namespace

void KeepFirstMatches(unsigned char* marks, std::size_t begin, std::size_t end, std::size_t length) {
  std::size_t free = 0;  // the first byte no match taken holds
  for (std::size_t q = begin; q < end;) {
    if (q + 8 <= end) {
      std::uint64_t word;
      std::memcpy(&word, marks + q, sizeof word);
      if (word == 0) {
        q += 8;
        continue;
      }
    }
    if (marks[q] != 0) {
      if (q < free) {
        marks[q] = 0;
      } else {
        free = q + length;
      }
    }
    ++q;
  }
}

std::size_t SettleRun(const LineEngine& e, SweepBuffers& b, std::size_t stride, std::size_t begin, std::size_t q) {
  unsigned char* planes = b.candidates.data();
  const std::size_t groups = e.ligatureGroups.size();
  // Whether some candidate holds the byte at `at`.
  auto held = [&](std::size_t at) {
    for (std::size_t d = 0; d < e.ligatureGroupLength && d + begin <= at; ++d)
      for (std::size_t g = 0; g < groups; ++g)
        if (planes[g * stride + at - d] & e.ligatureGroups[g].longer[d].bytes[0]) return true;
    return false;
  };
  std::size_t first = q, end = q + 1;
  while (first > begin && held(first - 1)) --first;
  while (held(end)) ++end;
  // The candidates of the run, taken rule after rule, from the left within a rule, each
  // while none of its bytes is taken.
  b.run.clear();
  for (std::size_t at = first; at < end; ++at)
    for (std::size_t g = 0; g < groups; ++g)
      for (unsigned bits = planes[g * stride + at]; bits != 0; bits &= bits - 1)
        b.run.push_back(static_cast<std::uint64_t>(e.ligatureGroups[g].rule[__builtin_ctz(bits)]) << 32 | at);
  std::sort(b.run.begin(), b.run.end());
  unsigned char* taken = b.marks.data();
  std::memset(taken + first, 0, end - first);
  for (std::uint64_t candidate : b.run) {
    const auto rule = static_cast<std::size_t>(candidate >> 32);
    const auto at = static_cast<std::size_t>(candidate & 0xFFFFFFFF);
    const std::size_t length = e.regionLigatures[rule].length;
    if (std::memchr(taken + at, 1, length) != nullptr) {
      const std::uint8_t bit = e.ligatureBit[rule];
      planes[(bit >> 3) * stride + at] &= static_cast<unsigned char>(~(1u << (bit & 7)));
    } else {
      std::memset(taken + at, 1, length);
    }
  }
  return end;
}

void LigaturePass(const LineEngine& e, const RegionLigature& rule, unsigned char* work, unsigned char* ids,
                  unsigned char* marks, std::size_t begin, std::size_t end) {
  if (!MarkMatches(work, e.regionBytes.data() + rule.first, rule.length, marks, begin, end)) return;
  if (rule.overlaps) KeepFirstMatches(marks, begin, end, rule.length);
  WriteId(ids, marks, 0, rule.id, begin, end);
  if (rule.length > kCoverLength) {
    // The matches taken share no byte: each is zeroed by itself.
    for (std::size_t q = begin; q < end; ++q)
      if (marks[q] != 0) std::memset(work + q, 0, rule.length);
    return;
  }
  for (std::size_t j = 0; j < rule.length; ++j) {
    const unsigned char* m = marks - j;
    for (std::size_t q = begin; q < end; ++q) work[q] &= static_cast<unsigned char>(~m[q]);
  }
}

void PreferencePass(const LineEngine& e, const unsigned char* work, unsigned char* ids, unsigned char* marks,
                    std::size_t begin, std::size_t end) {
  // The writes of one rule follow each other and share its pattern; its matches are
  // marked once (none stand before begin, where the marks stay 0).
  std::uint32_t marked = UINT32_MAX;
  bool any = false;
  for (const RegionWrite& write : e.regionWrites) {
    if (write.first != marked) {
      marked = write.first;
      any = MarkMatches(work, e.regionBytes.data() + write.first, write.length, marks, begin, end);
    }
    if (any) WriteId(ids, marks, write.offset, write.id, begin, end);
  }
}

std::size_t MakeTokens(const LineEngine& e, const unsigned char* work, const unsigned char* ids, std::size_t count,
                       std::uint16_t* to) {
  const std::uint32_t* drawOf = e.drawOfToken.data();
  std::size_t draws = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned token = ids[k] != 0 ? 256u + ids[k] : work[k];
    to[k] = static_cast<std::uint16_t>(token);
    draws += TokenDraws(drawOf[token]);
  }
  return draws;
}

void FillRegion(const LineEngine& e, SweepBuffers& b, const unsigned char* const* from) {
  const std::size_t pad = e.regionPad;
  std::size_t total = pad;
  for (const RegionSegment& segment : b.segments) total += segment.length + 1;
  const std::size_t size = total + pad;
  if (b.work.size() < size) {
    b.work.resize(size);
    b.ids.resize(size);
    b.marks.resize(size);
    b.clearedPad = 0;
  }
  // No pass writes before the first line, so the bytes there stay 0 once they are.
  if (b.clearedPad != pad) {
    std::memset(b.work.data(), 0, pad);
    std::memset(b.marks.data(), 0, pad);
    b.clearedPad = pad;
    b.planesCleared = false;
  }
  std::size_t at = pad;
  for (std::size_t k = 0; k < b.segments.size(); ++k) {
    RegionSegment& segment = b.segments[k];
    segment.start = at;
    CopyShort(b.work.data() + at, from[k], segment.length);
    at += segment.length;
    b.work[at++] = 0;
  }
  std::memset(b.work.data() + at, 0, pad);
  // The grouped ligatures write every id of the region first; other passes only add to them.
  if (!(e.avx2 && !e.ligatureGroups.empty())) std::memset(b.ids.data() + pad, 0, total - pad + kLaneBytes);
}

void CodeRegion(const LineEngine& e, SweepBuffers& b) {
  if (b.segments.empty()) return;
  const RegionSegment& last = b.segments.back();
  const std::size_t begin = e.regionPad, end = last.start + last.length + 1;
  unsigned char* work = b.work.data();
  unsigned char* ids = b.ids.data();
#if defined(__x86_64__)
  if (e.avx2 && !e.ligatureGroups.empty()) LigatureGroupsAvx2(e, b, begin, end);
#endif
  for (const RegionLigature& rule : e.regionLigatures) {
#if defined(__x86_64__)
    if (e.avx2 && !e.ligatureGroups.empty()) break;
    if (e.avx2) {
      LigaturePassAvx2(e, rule, work, ids, b.marks.data(), begin, end);
      continue;
    }
#endif
    LigaturePass(e, rule, work, ids, b.marks.data(), begin, end);
  }
  if (!e.regionWrites.empty()) {
#if defined(__x86_64__)
    if (e.avx2)
      PreferencePassAvx2(e, work, ids, begin, end);
    else
#endif
      PreferencePass(e, work, ids, b.marks.data(), begin, end);
  }
  if (e.wordStarts.empty()) return;
  for (const RegionSegment& segment : b.segments) {
    if (!segment.lineStart) continue;
    const unsigned char* w = work + segment.start;
    const std::uint32_t first = e.wordStartsFrom[w[0]], last = e.wordStartsFrom[w[0] + 1];
    if (first == last) continue;
    // The pad after the region's last line holds 8 bytes and more; the byte 0 after the
    // segment ends a match that would run past it.
    std::uint64_t head;
    std::memcpy(&head, w, sizeof head);
    for (std::uint32_t k = first; k < last; ++k) {
      const WordStart& start = e.wordStarts[e.wordStartOrder[k]];
      if (start.pattern.size() <= 8) {
        if ((head & start.mask) != start.head) continue;
      } else {
        const auto* p = reinterpret_cast<const unsigned char*>(start.pattern.data());
        std::size_t t = 0;
        while (t < start.pattern.size() && w[t] == p[t]) ++t;
        if (t < start.pattern.size()) continue;
      }
      for (std::size_t j = 0; j < start.ids.size(); ++j) ids[segment.start + j] = start.ids[j];
    }
  }
}

std::size_t RegionTokens(const LineEngine& e, const SweepBuffers& b, const RegionSegment& segment, std::uint16_t* to) {
#if defined(__x86_64__)
  if (e.avx2) return MakeTokensAvx2(e, b.work.data() + segment.start, b.ids.data() + segment.start, segment.length, to);
#endif
  return MakeTokens(e, b.work.data() + segment.start, b.ids.data() + segment.start, segment.length, to);
}
