// What the benchmark measures on: English-like text and a handwriting-font rule set.
#pragma once
#include <cstddef>
#include <string>

#include "rules/rules.h"

// Writes about `size` bytes of English-like text, lines of up to `longest` bytes each
// ended by `lineEnd` ("\r\n", or "\n", which the reader takes for one single line); a
// word a line when `longest` is shorter than every word.
void WriteCorpus(const std::string& path, std::size_t size, const std::string& lineEnd, std::size_t longest = 72);

// Writes about `size` bytes of real English prose, wrapped as a book is: the text files
// of `folder` (the license texts every Debian system has) cut into paragraphs and words,
// each paragraph set in lines of at most 76 bytes ended by CR LF, a blank line between
// paragraphs, the paragraphs repeated in a shuffled order (the same every time) until the
// size is reached. Returns how many files and bytes of text it was made from (no files:
// nothing is written).
struct ProseSource {
  std::size_t files = 0;
  std::size_t bytes = 0;
};
ProseSource WriteProse(const std::string& path, std::size_t size,
                       const std::string& folder = "/usr/share/common-licenses");

// Writes about `size` bytes of stretches of unlike line shapes, one after another, each of
// a 64th to a 16th of the size: a word a line, empty lines of a CR alone, text, a letter
// and 15 empty lines again and again, one long line of LF line ends, a long run of blanks,
// words with bytes 0 between them, lines ended by a CR alone. Each shape leaves the rooms
// it grew for the next.
void WriteMixedShapes(const std::string& path, std::size_t size);

// Writes the text of the file `from` as the file `to`, each CR LF an LF: the same lines, as
// a Linux editor saves them.
void WriteWithLineFeeds(const std::string& from, const std::string& to);

// Writes `size` bytes of empty lines, CR LF after CR LF.
void WriteEmptyLines(const std::string& path, std::size_t size);

// The rule set as the text of a scrivlet.ini; with `mayStop`, one more ligature whose code
// is no byte (its text never occurs in the corpora), so that any line might stop the run.
std::string HandwritingIni(bool mayStop = false);

// The same rule set built directly.
RuleSet HandwritingRules();

// The ligature texts in table order and their output bytes, for the sed comparison.
struct LigatureText {
  const char* text;
  int code;
};
extern const LigatureText kHandwritingLigatures[12];
