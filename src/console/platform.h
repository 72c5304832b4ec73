// The platform edge of the console: where keys come from, where the screen is shown, the
// clock, and whether standard input and output are the console. The real terminal and the
// scripted one of the tests both implement it.
#pragma once
#include <array>
#include <cstdint>

#include "common/bytes.h"

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
};

// The 80x25 screen model: cells row-major, index (row - 1) * 80 + (column - 1).
struct Screen {
  std::array<Cell, kRows * kColumns> cells{};
  int cursorRow = 1;
  int cursorColumn = 1;  // 81 in the PendingWrap state (shown on column 80)
  bool cursorShown = false;
  int shapeFirst = 6;  // scan lines of the cursor shape, 0..31
  int shapeLast = 7;
  int foreground = 7;  // current colours: foreground 0..31, background 0..15
  int background = 0;
};

// The text form of one key press: one byte for an ordinary key, 0 and the scan code for an
// extended key, empty for no key.
using KeyString = Bytes;

struct TimeOfDay {
  int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Whether keys come from the terminal, and whether standard output is a terminal that
  // shows the screen: one that can address its cursor (not TERM=dumb), which a smaller
  // terminal only keeps waiting for. Standard output that is not, a file, a pipe or a dumb
  // terminal, gets the stream mode's plain transcript.
  virtual bool StdinIsConsole() const = 0;
  virtual bool StdoutIsConsole() const = 0;

  // Takes the next key press into `key`. With `wait` false, `key` is empty when none is
  // waiting. Returns false when the key source has run out (redirected input at its end).
  // Redirected input delivers each byte as a one-byte key.
  virtual bool NextKey(bool wait, KeyString& key) = 0;

  // Shows the screen model: only what changed since the last call is written.
  virtual void Show(const Screen& screen) = 0;

  // Writes bytes straight to standard output (the stream mode, the error report).
  virtual void WriteOut(const Bytes& bytes) = 0;

  // The terminal bell; never waits.
  virtual void Bell() = 0;

  virtual TimeOfDay Now() = 0;

  // Milliseconds of a steady clock (one that setting the time of day does not move), for
  // how long something has gone on; it stands still while the process is suspended.
  virtual std::int64_t SteadyMilliseconds() = 0;

  // Brings the terminal up to date when it was resized or the process went on after a
  // stop: the screen drawn anew, or the notice of the size it needs while it is too small.
  // Long work between two waits for a key calls it; it never ends the run.
  virtual void Refresh() {}

  // Shows `text` on row 25 of the terminal, outside the screen model, and leaves the cursor
  // where it is; an empty text blanks the row again. Nothing when standard output is not
  // the console.
  virtual void ShowStatusRow(const Bytes& text) = 0;

  // Writes one line (no line end) to standard error; on a UTF-8 locale its bytes are
  // written as their code page 437 characters.
  virtual void WriteError(const Bytes& line) = 0;

  virtual void Pause(int milliseconds) = 0;

  // Puts the terminal back into its own mode (idempotent).
  virtual void Restore() = 0;
};
