/*
 * Loads a rules file through the loader, keeps what the tables and the watch hold even when
 * loading stops, and turns it into findings for a reader. The layout findings come from the
 * watch's headers and bracketed lines, which the counting pass gathers. The findings on codes come
 * from the filled tables and the watch's list of tokens without digits, both left by the loading
 * pass. CheckRules must therefore load first, then collect, then sort, and add a stop after the
 * sort.
 */
#include "rules/check.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/runstop.h"

namespace {

constexpr std::int16_t kWidestCode = 255;

const char* HeaderName(RuleSection section) {
  switch (section) {
    case RuleSection::ligatures:
      return "[LIGATURES]";
    case RuleSection::equivalences:
      return "[EQUIVALENCES]";
    case RuleSection::preferences:
      return "[PREFERENCES]";
  }
  return "";
}

Bytes Quoted(const Bytes& text) { return "'" + text + "'"; }

Bytes Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The magnitude is taken as an int because that of -32768 does not fit in 16 bits. 255 and -255
// still pass, 256 and -256 are wide.
bool Wide(std::int16_t code) { return std::abs(static_cast<int>(code)) > kWidestCode; }

// The rule a code belongs to, as the findings name it.
Bytes RuleName(RuleSection section, const Bytes& rule) {
  switch (section) {
    case RuleSection::ligatures:
      return "the ligature " + Quoted(rule);
    case RuleSection::equivalences:
      return "the alternatives of " + Quoted(rule);
    case RuleSection::preferences:
      return "the preference " + Quoted(rule);
  }
  return {};
}

// A token without digits: it reads as 0, and a code 0 deletes what it stands for.
RuleFinding NumberlessFinding(const LoadWatch::Numberless& n) {
  RuleFinding finding;
  finding.line = n.line;
  const Bytes rule = RuleName(n.section, n.rule);
  // An entry that ends before its code gives an empty token, so there is nothing to quote.
  if (n.token.empty()) {
    finding.text = rule + " has no code and reads as 0";
  } else {
    // A ligature has a single code, a preference one for each character. RuleName already says
    // "the alternatives of" for an equivalence, so there a plain " among " gives "'x' among the
    // alternatives of 'e'".
    const char* among = n.section == RuleSection::ligatures ? " as the code of " : " among the codes of ";
    finding.text = Quoted(n.token) + (n.section == RuleSection::equivalences ? " among " : among) + rule +
                   " is no number and reads as 0";
  }
  switch (n.section) {
    case RuleSection::ligatures:
      finding.text += ": every " + Quoted(n.rule) + " is deleted";
      break;
    case RuleSection::equivalences:
      finding.text += ": an " + Quoted(n.rule) + " that draws it is deleted";
      break;
    case RuleSection::preferences:
      finding.text += ": that character of every " + Quoted(n.rule) + " is deleted";
      break;
  }
  return finding;
}

// A line that begins with '[' and holds a ']' was likely meant as a header.
bool LooksLikeHeader(const Bytes& text) { return text.find(']') != Bytes::npos; }

void AddLayoutFindings(const LoadWatch& watch, std::vector<RuleFinding>& findings) {
  for (std::size_t i = 0; i < watch.headers.size(); ++i) {
    const LoadWatch::Header& header = watch.headers[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (watch.headers[j].section != header.section) continue;
      // The count of a section sums the entries under all its headers, but the loading pass takes
      // that many non-blank lines in one run. With 2 entries under the first header and 3 under
      // the second, the first run takes 5 lines: its 2 entries, the second header and 2 entries
      // after it.
      findings.push_back({header.line, false,
                          Bytes("section ") + HeaderName(header.section) + " stands a second time (first at line " +
                              std::to_string(watch.headers[j].line) +
                              "): the first one's entries are read on past its end, headers and all"});
      break;
    }
  }
  for (const LoadWatch::Bracketed& line : watch.bracketed) {
    // Without a ']' the line may well be an ordinary entry whose text begins with '[', so it gives
    // no finding.
    if (!LooksLikeHeader(line.text)) continue;
    Bytes text = Quoted(line.text) + " is no section header ([LIGATURES], [EQUIVALENCES] or [PREFERENCES]): ";
    // The section of a bracketed line means something only with inSection set; before the first
    // header the loader fills in ligatures as a filler.
    text += line.inSection ? Bytes("it is read as an entry of ") + HeaderName(line.section)
                           : Bytes("it is ignored, as it stands before the first header");
    findings.push_back({line.line, false, text});
  }
}

}  // namespace

std::vector<RuleFinding> WideCodes(const RuleSet& rules) {
  std::vector<RuleFinding> found;
  auto add = [&found](const std::vector<std::int32_t>& lines, std::size_t i, std::int16_t code, const Bytes& rule) {
    const std::int32_t line = i < lines.size() ? lines[i] : 0;
    found.push_back({line, true, "code " + std::to_string(code) + " of " + rule});
  };
  for (std::size_t i = 0; i < rules.ligatures.size(); ++i) {
    const LigatureRule& rule = rules.ligatures[i];
    if (Wide(rule.code)) add(rules.ligatureLines, i, rule.code, RuleName(RuleSection::ligatures, rule.text));
  }
  for (std::size_t i = 0; i < rules.equivalences.size(); ++i) {
    const EquivalenceRule& rule = rules.equivalences[i];
    const Bytes base(1, static_cast<char>(rule.codes[0]));
    // Slot 0 holds the base character, not a code, and choiceCount includes it. The entry "e 101
    // 999" has a choiceCount of 3, so slots 1 and 2 are tested and 999 is found.
    for (int k = 1; k < rule.choiceCount; ++k) {
      const std::int16_t code = rule.codes[static_cast<std::size_t>(k)];
      if (Wide(code)) add(rules.equivalenceLines, i, code, RuleName(RuleSection::equivalences, base));
    }
  }
  for (std::size_t i = 0; i < rules.preferences.size(); ++i) {
    const PreferenceRule& rule = rules.preferences[i];
    for (std::int16_t code : rule.codes) {
      if (Wide(code)) add(rules.preferenceLines, i, code, RuleName(RuleSection::preferences, rule.pattern));
    }
  }
  // Entries a stop left unfilled hold no codes of the file.
  std::erase_if(found, [](const RuleFinding& finding) { return finding.line == 0; });
  return found;
}

Bytes DescribeCounts(const RuleSet& rules) {
  // A preference whose pattern begins with a blank also gives a word start, so it counts in both
  // numbers.
  return Counted(rules.ligatures.size(), "ligature", "ligatures") + ", " +
         Counted(rules.equivalences.size(), "equivalence", "equivalences") + ", " +
         Counted(rules.preferences.size(), "preference", "preferences") + ", " +
         Counted(rules.wordStarts.size(), "word start", "word starts");
}

RulesCheck CheckRules(LineReader& reader) {
  RulesCheck check;
  // The loader hands over the faulty entry before it ends the run. An entry is never empty, so
  // text in here tells a preference of unequal lengths from every other stop.
  Bytes preferenceError;
  RuleFinding stop;
  try {
    // The tables and the watch are filled in place, not returned, so what was loaded before a stop
    // is still there for the findings.
    LoadRules(
        reader, [&preferenceError](const Bytes& entry) { preferenceError = entry; }, check.rules, &check.watch);
    check.loads = true;
  } catch (const RunStop& end) {
    // Where a run would stop while loading is what the check is for; a signal still ends it.
    if (end.signal != 0) throw;
    // The watch holds the number of the line read last, in whichever pass the stop came.
    stop.line = check.watch.line;
    stop.stops = true;
    if (!preferenceError.empty()) {
      stop.text = "Error in preference \"" + preferenceError + "\": unequal lengths";
    } else {
      stop.text = end.message + (end.reason.empty() ? Bytes() : ": " + end.reason);
    }
    stop.text += "; a run stops here, before it reads any text";
  }
  AddLayoutFindings(check.watch, check.findings);
  for (RuleFinding& wide : WideCodes(check.rules)) {
    wide.text += " is outside -255..255: a run stops with \"Illegal function call\" at the first line that needs it";
    check.findings.push_back(std::move(wide));
  }
  for (const LoadWatch::Numberless& n : check.watch.numberless) check.findings.push_back(NumberlessFinding(n));
  // Findings on the same line keep the order they were added in: layout, wide codes, then tokens
  // without digits.
  std::stable_sort(check.findings.begin(), check.findings.end(),
                   [](const RuleFinding& a, const RuleFinding& b) { return a.line < b.line; });
  if (!check.loads) check.findings.push_back(stop);
  return check;
}
