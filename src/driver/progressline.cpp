/*
 * Holds a line back until its first deadline, then redraws it in place at timed intervals and
 * blanks it at the end. StartProgressLine sets the clock and that deadline, and each drawing in
 * ReportProgressLine moves the deadline on. The shownLength field carries the width left on the
 * terminal from one drawing to the next and on to EndProgressLine.
 */
#include "driver/progressline.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <ctime>

#include "console/progress.h"
#include "driver/errorline.h"

namespace {

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The columns a line may take on the terminal of standard error without wrapping.
std::size_t RoomOnTheLine() {
  winsize size{};
  // Without a usable width, 80 columns are assumed, less the one kept free.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return 79;
  return static_cast<std::size_t>(size.ws_col) - 1;
}

}  // namespace

bool ProgressWanted(bool quiet, bool textOnStandardOutput) {
  if (quiet || ::isatty(STDERR_FILENO) != 1) return false;
  return !textOnStandardOutput || ::isatty(STDOUT_FILENO) != 1;
}

ProgressLine StartProgressLine(bool enabled, const std::string& name, std::uint64_t total) {
  ProgressLine line;
  line.enabled = enabled;
  line.name = EscapedForTerminal(name);
  line.total = total;
  line.start = MonotonicMilliseconds();
  line.nextDraw = line.start + kProgressDelayMs;
  return line;
}

void ReportProgressLine(ProgressLine& line, std::uint64_t bytesRead) {
  if (!line.enabled) return;
  const std::int64_t now = MonotonicMilliseconds();
  if (now < line.nextDraw) return;
  line.nextDraw = now + kProgressPeriodMs;
  std::string text = FormatProgress(line.name, bytesRead, line.total, now - line.start, true);
  if (text.size() > RoomOnTheLine()) text.resize(RoomOnTheLine());
  // Drawn over the line before: blanks cover what a shorter text leaves of it.
  const std::size_t length = text.size();
  // After 40 columns a text of 35 gets 5 blanks; 35 is then stored, as blanks need no erasing.
  if (length < line.shownLength) text.append(line.shownLength - length, ' ');
  WriteErrorBytes("\r" + text);
  line.shownLength = length;
}

void EndProgressLine(ProgressLine& line) {
  if (line.shownLength == 0) return;
  // A shownLength of 10 gives a carriage return, ten blanks and a carriage return, leaving the
  // cursor at column 1.
  std::string blank(line.shownLength + 2, ' ');
  blank.front() = blank.back() = '\r';
  WriteErrorBytes(blank);
  line.shownLength = 0;
}
