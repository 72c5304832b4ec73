/*
 * Checks the rules file without transforming any input. The file is first tested for data, then
 * read through CheckRules, whose result becomes one text: a summary line, then the findings. That
 * text goes to standard output and failures go to standard error, so the report can be piped
 * alone.
 */
#include "driver/checkmode.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/cp437.h"
#include "common/runstop.h"
#include "driver/errorline.h"
#include "driver/rulesfile.h"
#include "driver/stopreport.h"
#include "rules/check.h"

namespace {

// A text of the rules (code page 437) as the locale shows it, control bytes escaped.
std::string Shown(const Bytes& text) { return EscapedForTerminal(LocaleIsUtf8() ? Cp437ToUtf8(text, false) : text); }

std::string Report(const RulesCheck& check, const std::string& name) {
  const std::string shownName = EscapedForTerminal(name);
  std::string report = shownName + ": ";
  // Counts come from the loaded rules or, when loading failed after they were counted, from the
  // watch; otherwise none are shown.
  if (check.loads) {
    report += DescribeCounts(check.rules);
  } else if (check.watch.counted) {
    const auto& counts = check.watch.counts;
    report += std::to_string(counts[0]) + " ligature" + (counts[0] == 1 ? "" : "s") + ", " + std::to_string(counts[1]) +
              " equivalence" + (counts[1] == 1 ? "" : "s") + ", " + std::to_string(counts[2]) + " preference" +
              (counts[2] == 1 ? "" : "s") + " counted; the rules do not load";
  } else {
    report += "the rules do not load";
  }
  report += "\n";
  for (const RuleFinding& finding : check.findings) {
    report += AtLine(shownName, finding.line) + ": " + Shown(finding.text) + "\n";
  }
  if (check.findings.empty()) report += shownName + ": no rule stops or surprises a run\n";
  return report;
}

}  // namespace

FilterEnd RunCheckMode(const CommandLine& line) {
  const RulesFile file = RulesFileOf(line.rules, line.rulesGiven);
  try {
    bool missing = false;
    if (!RulesFileHasData(file, missing)) {
      WriteErrorLine(MissingRulesNotice(file, missing));
      return {1, 0};
    }
    LineReader reader = OpenRulesFile(file);
    const RulesCheck check = CheckRules(reader);
    if (!WriteAllTo(STDOUT_FILENO, Report(check, file.path))) {
      WriteErrorLine(std::string("standard output: ") + std::strerror(errno));
      return {1, 0};
    }
    // Findings alone do not change the status: rules that load give 0 even with some listed.
    return {check.loads ? 0 : 1, 0};
  } catch (const RunStop& stop) {
    if (stop.signal != 0) return {stop.status, stop.signal};
    // The checked rules are out of scope here, so an empty set is passed; a stop without a detail
    // is laid to the rules file.
    WriteErrorLine(StopLine(stop, stop.detail.empty() ? file.path : stop.detail, false, RuleSet(), file.path));
    return {1, 0};
  }
}
