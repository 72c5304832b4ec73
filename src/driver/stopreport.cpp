/*
 * Builds the one-line report of a stopped run by appending parts from left to right: the place,
 * the reason, then an explanation for two particular messages. StopLine gets the rule from
 * RuleOfStop, and both form their positions with AtLine.
 */
#include "driver/stopreport.h"

#include <vector>

#include "common/cp437.h"
#include "rules/check.h"

std::string AtLine(const std::string& name, std::int64_t line) {
  return line > 0 ? name + ":" + std::to_string(line) : name;
}

std::string RuleOfStop(const RuleSet& rules, const std::string& rulesName, bool localeText) {
  const std::vector<RuleFinding> wide = WideCodes(rules);
  if (wide.empty()) return {};
  const Bytes& text = wide.front().text;
  std::string said = (localeText && LocaleIsUtf8() ? Cp437ToUtf8(text, false) : text) + " (" +
                     AtLine(rulesName, wide.front().line) + ")";
  // The first finding is the one quoted, so three findings add "or one of 2 more codes".
  if (wide.size() > 1) {
    said += " or one of " + std::to_string(wide.size() - 1) + " more codes outside -255..255 (see --check)";
  }
  return said;
}

std::string StopLine(const RunStop& stop, const std::string& about, bool aboutInput, const RuleSet& rules,
                     const std::string& rulesName) {
  if (stop.signal != 0) return {};
  if (!stop.error) return stop.detail;
  std::string line = aboutInput ? AtLine(about, stop.inputLine) : about;
  // The reason replaces the message only in the text; the tests below still compare the message,
  // so an explanation can follow either.
  line += ": " + (stop.reason.empty() ? stop.message : stop.reason);
  if (stop.message == "Illegal function call" && aboutInput) {
    const std::string rule = RuleOfStop(rules, rulesName, true);
    if (!rule.empty()) line += ": " + rule;
  }
  if (stop.message == "File already open") line += ": the output would be the input itself";
  return line;
}
