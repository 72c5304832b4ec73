// Preparing the engine: the rule tables of the sweep, the buckets of the candidates and
// the draw table, built once per run.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "engine/engine.h"
#include "engine/passes.h"
#include "engine/prepared.h"

void EngineDelete::operator()(LineEngine* engine) const { delete engine; }

void EngineDelete::operator()(SweepBuffers* buffers) const { delete buffers; }

namespace {

bool HasZeroByte(const Bytes& text) { return text.find('\0') != Bytes::npos; }

// Gives every pair that can begin a match its bucket, and every bucket its rules.
void AssignSlots(LineEngine& e) {
  std::array<bool, 256> single{};
  unsigned slots = 0;
  for (const PatternRule& rule : e.patterns) {
    const auto first = static_cast<unsigned char>(rule.pattern[0]);
    if (rule.pattern.size() == 1) {
      single[first] = true;
      continue;
    }
    auto& slot = e.slotOfPair[PairKey(first, static_cast<unsigned char>(rule.pattern[1]))];
    if (slot == 0) slot = static_cast<std::uint16_t>(++slots);
  }
  for (unsigned first = 0; first < 256; ++first) {
    if (!single[first]) continue;
    std::uint16_t any = 0;  // made when a pair is left (never for first byte 0: no pattern holds one)
    for (unsigned second = 0; second < 256; ++second) {
      auto& slot = e.slotOfPair[PairKey(first, second)];
      if (slot != 0) continue;
      if (any == 0) any = static_cast<std::uint16_t>(++slots);
      slot = any;
    }
  }
  std::vector<std::vector<std::uint32_t>> rulesOf(slots + 1);
  for (std::size_t k = 0; k < e.patterns.size(); ++k) {
    const Bytes& pattern = e.patterns[k].pattern;
    const auto first = static_cast<unsigned char>(pattern[0]);
    if (pattern.size() > 1) {
      rulesOf[e.slotOfPair[PairKey(first, static_cast<unsigned char>(pattern[1]))]].push_back(
          static_cast<std::uint32_t>(k));
      continue;
    }
    std::vector<bool> seen(slots + 1, false);
    for (unsigned second = 0; second < 256; ++second) {
      const unsigned slot = e.slotOfPair[PairKey(first, second)];
      if (!seen[slot]) rulesOf[slot].push_back(static_cast<std::uint32_t>(k));
      seen[slot] = true;
    }
  }
  for (const PatternRule& rule : e.patterns)
    for (std::size_t i = 1; i < rule.pattern.size(); ++i)
      e.joinsPair[PairKey(static_cast<unsigned char>(rule.pattern[i - 1]),
                          static_cast<unsigned char>(rule.pattern[i]))] = 1;
  e.slotRulesStart.assign(1, 0);
  for (const auto& list : rulesOf) {
    e.slotRules.insert(e.slotRules.end(), list.begin(), list.end());
    e.slotRulesStart.push_back(static_cast<std::uint32_t>(e.slotRules.size()));
  }
}

// The byte a code produces, or 256 and up when its absolute value is above 255.
std::uint16_t ByteOfCode(int code) {
  const int value = code < 0 ? -code : code;
  return static_cast<std::uint16_t>(value > 255 ? 0x100 | (value & 0xFF) : value);
}

// The draw table for every code a line can hold: the bytes, and every code a pattern rule
// or a word start writes.
void PrepareDraws(LineEngine& e) {
  std::vector<const EquivalenceRule*> ruleOf(32768, nullptr);
  for (const EquivalenceRule& rule : e.rules.equivalences) {
    const std::int16_t base = rule.codes[0];
    if (base <= 0) continue;  // a draw only ever looks up positive codes
    if (ruleOf[static_cast<std::size_t>(base)] == nullptr) ruleOf[static_cast<std::size_t>(base)] = &rule;
  }
  std::vector<bool> done(65536, false);
  done[0] = true;  // row 0
  auto add = [&](std::int16_t code) {
    const auto key = static_cast<std::uint16_t>(code);
    if (done[key]) return;
    done[key] = true;
    const auto row = static_cast<std::uint32_t>(e.drawnByte.size());
    const EquivalenceRule* rule = code > 0 ? ruleOf[static_cast<std::size_t>(code)] : nullptr;
    if (rule == nullptr) {
      e.drawOf[key] = row << 5;
      e.drawnByte.push_back(ByteOfCode(code));
      return;
    }
    const int count = UsableChoiceCount(*rule);
    e.drawOf[key] = row << 5 | 1u << 4 | static_cast<std::uint32_t>(count);
    e.drawnByte.push_back(ByteOfCode(code));
    for (int r = 1; r < kRowWidth; ++r) e.drawnByte.push_back(r < count ? ByteOfCode(rule->codes[r]) : 0);
  };
  for (int b = 1; b < 256; ++b) add(static_cast<std::int16_t>(b));
  for (const PatternRule& rule : e.patterns)
    for (std::int16_t code : rule.codes) add(code);
  for (const WordStart& start : e.wordStarts)
    for (std::int16_t code : start.codes) add(code);
  e.mayStop = std::any_of(e.drawnByte.begin(), e.drawnByte.end(), [](std::uint16_t byte) { return byte > 255; });
  if (!e.mayStop) e.drawnByte8.assign(e.drawnByte.begin(), e.drawnByte.end());

  for (unsigned keep = 0; keep < 256; ++keep) {
    std::uint64_t places = 0;
    unsigned k = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (keep & (1u << b)) places |= static_cast<std::uint64_t>(b) << (8 * k++);
    e.keepShuffle[keep] = places;
  }
}

// Whether two occurrences of the pattern can share bytes: some proper start of it is also
// its end.
bool HasBorder(const Bytes& pattern) {
  for (std::size_t d = 1; d < pattern.size(); ++d)
    if (pattern.compare(d, pattern.size() - d, pattern, 0, pattern.size() - d) == 0) return true;
  return false;
}

// The tables of the region passes; none when the rules need more than 255 ids: one for
// each code of a ligature or a word start, one for each code a preference writes.
// Puts a rule at bit `b` of a group: its pattern's bytes in the nibble tables (a pattern
// shorter than the group stands at every place past its end), and the id it writes at
// each place j of a match among the largest ids of that place.
void AddToGroup(RuleGroup& group, std::size_t b, const unsigned char* pattern, std::size_t length,
                const std::array<std::uint8_t, kGroupLength>& idAt) {
  const auto bit = static_cast<unsigned char>(1u << b);
  group.length = std::max(group.length, static_cast<std::uint32_t>(length));
  for (std::size_t t = 0; t < kGroupLength; ++t) {
    for (unsigned x = 0; x < 32; ++x) {
      const bool any = t >= length;
      const unsigned byte = any ? 0u : pattern[t];
      if (any || (byte & 15) == (x & 15)) group.low[t].bytes[x] |= bit;
      if (any || (byte >> 4) == (x & 15)) group.high[t].bytes[x] |= bit;
    }
  }
  for (std::size_t j = 0; j < kGroupLength; ++j) {
    Lane& top = b < 4 ? group.topLow[j] : group.topHigh[j];
    for (unsigned x = 0; x < 32; ++x)
      if ((x & 15) >> (b & 3) & 1) top.bytes[x] = std::max(top.bytes[x], idAt[j]);
  }
}

// The short preferences matched in groups: their patterns, and the id each writes at offset j.
using GroupedWrites = std::vector<std::pair<const Bytes*, std::array<std::uint8_t, kGroupLength>>>;

// The ids of the region passes: one for each code that ligatures and word starts write (the
// same code, the same id), one for each write of a preference; the patterns' bytes go into
// regionBytes. False when more ids are needed than 255.
bool AssignRegionIds(LineEngine& e, unsigned& ids, GroupedWrites& grouped) {
  std::map<std::int16_t, std::uint8_t> idOf;
  auto next = [&](std::int16_t code) -> std::uint8_t {
    if (ids == 255) return 0;
    e.codeOfId[++ids] = code;
    return static_cast<std::uint8_t>(ids);
  };
  auto id = [&](std::int16_t code) -> std::uint8_t {
    const auto found = idOf.find(code);
    if (found != idOf.end()) return found->second;
    const std::uint8_t made = next(code);
    idOf.emplace(code, made);
    return made;
  };
  auto bytes = [&](const Bytes& pattern) {
    const auto first = static_cast<std::uint32_t>(e.regionBytes.size());
    e.regionBytes.insert(e.regionBytes.end(), pattern.begin(), pattern.end());
    return first;
  };
  bool full = false;
  for (WordStart& start : e.wordStarts)
    for (std::int16_t code : start.codes) {
      start.ids.push_back(id(code));
      full |= start.ids.back() == 0;
    }
  for (const PatternRule& rule : e.patterns) {
    const auto length = static_cast<std::uint32_t>(rule.pattern.size());
    if (rule.ligature) {
      e.regionLigatures.push_back({bytes(rule.pattern), length, id(rule.codes[0]), HasBorder(rule.pattern)});
      full |= e.regionLigatures.back().id == 0;
      continue;
    }
    if (rule.codes.empty()) continue;  // its matches write nothing
    const std::uint32_t first = bytes(rule.pattern);
    std::array<std::uint8_t, kGroupLength> writes{};
    for (std::size_t j = rule.codes.size(); j-- > 0;) {
      e.regionWrites.push_back({first, length, static_cast<std::uint32_t>(j), next(rule.codes[j])});
      full |= e.regionWrites.back().id == 0;
      if (length <= kGroupLength) writes[j] = e.regionWrites.back().id;
    }
    if (length <= kGroupLength) grouped.push_back({&rule.pattern, writes});
  }
  return !full;
}

Lane LaneOf(unsigned char byte) {
  Lane l;
  std::memset(l.bytes, byte, sizeof l.bytes);
  return l;
}

// The ligatures in groups of up to 8 of about the same length, when all are short.
void GroupLigatures(LineEngine& e) {
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < e.regionLigatures.size(); ++k) order.push_back(k);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return e.regionLigatures[a].length < e.regionLigatures[b].length;
  });
  const bool shortLigatures = std::all_of(e.regionLigatures.begin(), e.regionLigatures.end(),
                                          [](const RegionLigature& rule) { return rule.length <= kGroupLength; });
  if (shortLigatures) e.ligatureBit.resize(e.regionLigatures.size());
  for (std::size_t at = 0; shortLigatures && at < order.size(); at += 8) {
    RuleGroup group;
    const std::size_t count = std::min<std::size_t>(8, order.size() - at);
    for (std::size_t b = 0; b < count; ++b) {
      const RegionLigature& rule = e.regionLigatures[order[at + b]];
      group.rule[b] = static_cast<std::uint32_t>(order[at + b]);
      e.ligatureBit[order[at + b]] = static_cast<std::uint8_t>((at / 8) << 3 | b);
      // A ligature's id stands at the first place of its match.
      const std::array<std::uint8_t, kGroupLength> idAt = {rule.id};
      AddToGroup(group, b, e.regionBytes.data() + rule.first, rule.length, idAt);
      const auto bit = static_cast<unsigned char>(1u << b);
      for (std::size_t t = 0; t < rule.length; ++t)
        std::memset(group.longer[t].bytes, group.longer[t].bytes[0] | bit, kLaneBytes);
    }
    e.ligatureGroupLength = std::max(e.ligatureGroupLength, group.length);
    e.ligatureGroups.push_back(group);
  }
}

// Groups of up to 8 short preferences of about the same length; the order does not matter,
// as the largest id wins.
void GroupPreferences(LineEngine& e, GroupedWrites& grouped) {
  std::stable_sort(grouped.begin(), grouped.end(),
                   [](const auto& a, const auto& b) { return a.first->size() < b.first->size(); });
  for (std::size_t at = 0; at < grouped.size(); at += 8) {
    RuleGroup group;
    const std::size_t count = std::min<std::size_t>(8, grouped.size() - at);
    for (std::size_t b = 0; b < count; ++b) {
      const Bytes& pattern = *grouped[at + b].first;
      AddToGroup(group, b, reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(),
                 grouped[at + b].second);
    }
    e.groupLength = std::max(e.groupLength, group.length);
    e.preferenceGroups.push_back(group);
  }
}

// The tokens of the draw: a byte as itself, an id as 256 + id where its code is no byte;
// what each token draws, and the lookups of the tokens that draw.
void PrepareDrawTokens(LineEngine& e, unsigned ids) {
  // drawOf's entry row << 5 | draws << 4 | count, moved into the fields of drawOfToken.
  auto entry = [](std::uint32_t of) { return (of >> 5) << 16 | (of & 15) << 8 | ((of >> 4) & 1) << 2; };
  e.tokenOfCode.assign(65536, 0);
  for (unsigned c = 0; c < 256; ++c) e.tokenOfCode[c] = static_cast<std::uint16_t>(c);
  for (unsigned n = ids; n >= 1; --n) {
    const std::int16_t code = e.codeOfId[n];
    if (code < 0 || code > 255) e.tokenOfCode[static_cast<std::uint16_t>(code)] = static_cast<std::uint16_t>(256 + n);
  }
  for (unsigned t = 0; t < 256; ++t) e.drawOfToken[t] = entry(e.drawOf[t]);
  for (unsigned n = 1; n <= ids; ++n)
    e.drawOfToken[256 + n] = entry(e.drawOf[static_cast<std::uint16_t>(e.codeOfId[n])]);
  for (unsigned t = 0; t < 256; ++t) {
    if (TokenDraws(e.drawOfToken[t])) e.byteDraws[t >> 3] |= static_cast<std::uint8_t>(1u << (t & 7));
    if (TokenDraws(e.drawOfToken[256 + t])) e.idDraws[t >> 3] |= static_cast<std::uint8_t>(1u << (t & 7));
  }
  auto lookups = [](const std::array<std::uint8_t, 32>& set, Lane* to) {
    for (unsigned x = 0; x < 256; ++x) {
      if (!((set[x >> 3] >> (x & 7)) & 1)) continue;
      const unsigned low = x & 15, high = x >> 4;
      for (unsigned half : {0u, 16u})
        to[high < 8 ? 0 : 1].bytes[low + half] |= static_cast<unsigned char>(1u << (high & 7));
    }
    for (unsigned high = 0; high < 32; ++high) to[2].bytes[high] = static_cast<unsigned char>(1u << (high & 7));
  };
  lookups(e.byteDraws, e.drawLookup);
  lookups(e.idDraws, e.drawLookup + 3);
}

void PrepareRegion(LineEngine& e, std::size_t stepLength) {
  unsigned ids = 0;
  GroupedWrites grouped;
  if (!AssignRegionIds(e, ids, grouped)) return;
  e.region = true;
  e.regionLength = stepLength ? stepLength : kRegionLength;
  e.regionMost = std::max<std::size_t>(64 * e.regionLength, 1024);
  e.regionPad = (std::max(e.longestPattern, e.wordStartLength) + 2 * kLaneBytes - 1) / kLaneBytes * kLaneBytes;
  for (unsigned char byte : e.regionBytes) e.lanes.push_back(LaneOf(byte));
  for (const RegionWrite& write : e.regionWrites) {
    if (write.length <= kGroupLength) continue;
    e.longWrites.push_back(write);
    e.longWriteIds.push_back(LaneOf(write.id));
  }
  GroupLigatures(e);
  GroupPreferences(e, grouped);
  PrepareDrawTokens(e, ids);
}

}  // namespace

LineEngineHandle PrepareEngine(const RuleSet& rules) { return PrepareEngine(rules, EngineVariant{}); }

LineEngineHandle PrepareEngine(const RuleSet& rules, const EngineVariant& variant) {
  const std::size_t stepLength = variant.stepLength;
  LineEngineHandle handle;
  handle.engine.reset(new LineEngine);
  LineEngine& e = *handle.engine;
  e.rules = rules;

  std::size_t lag = 0;
  auto add = [&](const Bytes& pattern, std::vector<std::int16_t> codes, bool ligature) {
    if (HasZeroByte(pattern)) e.plain = true;
    PatternRule rule;
    rule.pattern = pattern;
    rule.codes = std::move(codes);
    rule.ligature = ligature;
    lag += pattern.size() - 1;
    rule.lag = lag;
    e.longestPattern = std::max(e.longestPattern, pattern.size());
    e.patterns.push_back(std::move(rule));
  };
  for (const LigatureRule& rule : rules.ligatures) {
    if (rule.text.empty()) continue;  // never filled by the loader: not a rule
    add(rule.text, {rule.code}, true);
  }
  e.ligatureCount = e.patterns.size();
  for (const PreferenceRule& rule : rules.preferences) {
    if (rule.pattern.empty()) continue;  // matches everywhere and writes nothing
    add(rule.pattern, {rule.codes.begin(), rule.codes.begin() + UsableCodeCount(rule)}, false);
  }
  for (const WordStartEntry& entry : rules.wordStarts) {
    const PreferenceRule* rule = WordStartPreference(rules, entry);
    if (rule == nullptr) continue;
    if (HasZeroByte(entry.pattern)) e.plain = true;
    WordStart start;
    start.pattern = entry.pattern;
    for (std::size_t j = 1; j <= entry.pattern.size() && j < rule->codes.size(); ++j)
      start.codes.push_back(rule->codes[j]);
    e.wordStartLength = std::max(e.wordStartLength, entry.pattern.size());
    if (entry.pattern.size() <= 8) {  // its bytes where a load of the line's first 8 has them
      const unsigned char all[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      std::memcpy(&start.head, entry.pattern.data(), entry.pattern.size());
      std::memcpy(&start.mask, all, entry.pattern.size());
    }
    e.wordStarts.push_back(std::move(start));
  }
  for (unsigned b = 0; b < 256; ++b) {
    e.wordStartsFrom[b] = static_cast<std::uint32_t>(e.wordStartOrder.size());
    for (std::size_t k = 0; k < e.wordStarts.size(); ++k) {
      const Bytes& pattern = e.wordStarts[k].pattern;
      if (pattern.empty() || static_cast<unsigned char>(pattern[0]) == b)
        e.wordStartOrder.push_back(static_cast<std::uint32_t>(k));
    }
  }
  e.wordStartsFrom[256] = static_cast<std::uint32_t>(e.wordStartOrder.size());
  for (PatternRule& rule : e.patterns) {
    rule.writes = rule.codes;
    if (rule.ligature) rule.writes.resize(rule.pattern.size(), 0);
    rule.blend = rule.writes.size() <= 8;
    for (std::size_t j = 0; j < rule.writes.size() && rule.blend; ++j) {
      const auto bits = static_cast<std::uint64_t>(static_cast<std::uint16_t>(rule.writes[j]));
      rule.mask[j / 4] |= std::uint64_t{0xFFFF} << (16 * (j % 4));
      rule.value[j / 4] |= bits << (16 * (j % 4));
    }
  }
  // A step at least as long as the lags keeps the re-examined overlap below one step.
  e.block = stepLength ? stepLength : std::max(kBlock, lag + e.longestPattern);
  if (!e.plain) AssignSlots(e);
  PrepareDraws(e);
#if defined(__x86_64__)
  if (!variant.portable) {
    e.ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    e.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }
#endif
  e.buffers.states.avx2 = e.avx2;
  // The region passes in their portable form are slower than the sweep: they run only
  // when asked for.
  if (!e.plain && !variant.sweepOnly && (e.avx2 || variant.portable)) PrepareRegion(e, stepLength);
  return handle;
}
