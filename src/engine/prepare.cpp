// Preparing the engine: the rule tables of the sweep, the buckets of the candidates and
// the draw table, built once per run.
#include <algorithm>
#include <array>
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
      e.joinsPair[PairKey(static_cast<unsigned char>(rule.pattern[i - 1]), static_cast<unsigned char>(rule.pattern[i]))] = 1;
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

  for (unsigned keep = 0; keep < 256; ++keep) {
    std::uint64_t places = 0;
    unsigned k = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (keep & (1u << b)) places |= static_cast<std::uint64_t>(b) << (8 * k++);
    e.keepShuffle[keep] = places;
  }
#if defined(__x86_64__)
  e.ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
#endif
}
}  // namespace

LineEngineHandle PrepareEngine(const RuleSet& rules) { return PrepareEngine(rules, 0); }

LineEngineHandle PrepareEngine(const RuleSet& rules, std::size_t stepLength) {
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
    e.wordStarts.push_back(std::move(start));
  }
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
  return handle;
}
