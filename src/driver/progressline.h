// The progress line of a run without the dialogue: on standard error, when that is a
// terminal, one line tells how far the input has been read and is erased at the end.
#pragma once
#include <cstdint>
#include <string>

struct ProgressLine {
  bool enabled = false;     // standard error is a terminal and -q was not given
  std::string name;         // the input's name, escaped
  std::uint64_t total = 0;  // the input's size, 0 when it is not known (a pipe)
  std::int64_t start = 0;   // the steady clock when the input was opened
  std::int64_t nextDraw = 0;
  std::size_t shownLength = 0;  // the columns of the line standing now; 0 while none does
};

// Whether a progress line may be shown: standard error is a terminal, -q was not given,
// and standard output, when it carries the text, is not that terminal.
bool ProgressWanted(bool quiet, bool textOnStandardOutput);

// A line for the input `name` of `total` bytes (0: unknown), its clock started now.
ProgressLine StartProgressLine(bool enabled, const std::string& name, std::uint64_t total);

// Redraws the line in place for `bytesRead` bytes read: not before the run has gone on
// for half a second, and a few times a second at most.
void ReportProgressLine(ProgressLine& line, std::uint64_t bytesRead);

// Erases the line if one was drawn.
void EndProgressLine(ProgressLine& line);
