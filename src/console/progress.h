// The progress row of a long run: row 25 of the terminal tells how far the input has been
// read, outside the screen model, and is blanked again before the run ends.
#pragma once
#include <cstdint>

#include "common/bytes.h"
#include "console/platform.h"

inline constexpr std::int64_t kProgressDelayMs = 500;   // no row for a run shorter than this
inline constexpr std::int64_t kProgressPeriodMs = 250;  // the row is redrawn at most this often

struct ProgressRow {
  Platform* platform = nullptr;  // none: nothing is shown
  Bytes name;                    // the input's name as the dialogue shows it
  std::uint64_t total = 0;       // the input's size in bytes, 0 when it is not known (a pipe)
  std::int64_t start = 0;        // the steady clock when the work began
  std::int64_t nextDraw = 0;     // nothing is drawn before this
  Bytes shown;                   // the text on row 25 now; empty while the row is blank
};

// A progress row for the input `name` of `total` bytes (0: unknown), its clock started now.
ProgressRow StartProgress(Platform& platform, const Bytes& name, std::uint64_t total);

// Redraws the row for `bytesRead` bytes of the input read, once the work has gone on for
// kProgressDelayMs and at most every kProgressPeriodMs. Each call first lets the platform
// bring the terminal up to date after a resize or a stop.
void ReportProgress(ProgressRow& row, std::uint64_t bytesRead);

// Blanks the row if it was drawn.
void EndProgress(ProgressRow& row);

// The text of the row: the name, the share read, the bytes read of the total, and the time
// left at the rate so far ("LETTER.TXT  45%  450 of 1,000 MB  about 12 s left"); for an
// input of unknown size the bytes read alone ("LETTER.TXT  450 MB read"). At most 79 bytes:
// a long name is shortened at its start. `withRate` adds the rate so far after the bytes
// ("  30 MB/s").
Bytes FormatProgress(const Bytes& name, std::uint64_t bytesRead, std::uint64_t total, std::int64_t elapsedMs,
                     bool withRate = false);
