// What the benchmark measures on: English-like text and a handwriting-font rule set.
#pragma once
#include <cstddef>
#include <string>

#include "rules/rules.h"

// Writes about `size` bytes of English-like text, lines of up to 72 bytes each ended by
// `lineEnd` ("\r\n", or "\n", which the reader takes for one single line).
void WriteCorpus(const std::string& path, std::size_t size, const std::string& lineEnd);

// The rule set as the text of a scrivlet.ini.
std::string HandwritingIni();

// The same rule set built directly.
RuleSet HandwritingRules();

// The ligature texts in table order and their output bytes, for the sed comparison.
struct LigatureText {
  const char* text;
  int code;
};
extern const LigatureText kHandwritingLigatures[12];
