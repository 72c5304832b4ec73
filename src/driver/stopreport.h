// What a line on standard error says about where a run stopped: the file and line, the
// reason, and for a rule its line in the rules file.
#pragma once
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/runstop.h"
#include "rules/rules.h"

// "NAME:LINE", or the name alone when the line is 0.
std::string AtLine(const std::string& name, std::int64_t line);

// The rule that a stop with "Illegal function call" in the line loop comes from:
// "code 999 of the alternatives of 'e' (scrivlet.ini:5)", and how many more rules hold a
// code outside -255..255 when it may be one of those. Empty when the rules hold none.
// With `localeText` the rule's bytes are put into the locale's encoding (they are code
// page 437); `rulesName` is used as it is.
std::string RuleOfStop(const RuleSet& rules, const std::string& rulesName, bool localeText);

// The line on standard error for a stop in a mode without the dialogue (without
// "scrivlet: "): what it concerns (`about`, with the input's line when the stop knows
// it), then the system's reason or the stop's message, then for "Illegal function call"
// the rule. Empty for a normal end and for a stop signal.
std::string StopLine(const RunStop& stop, const std::string& about, bool aboutInput, const RuleSet& rules,
                     const std::string& rulesName);
