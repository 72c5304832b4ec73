// A run in a pseudo-terminal of 80x25 of its own, as at the console: what it writes is
// read back as it comes, and the terminal's mode can be read at any time.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>

#include "support/process.h"

struct PtyRun {
  pid_t pid = -1;
  int master = -1;
  int slave = -1;      // kept open by the test, so the terminal's mode can be read at any time
  termios before{};    // the terminal's mode as the program found it
  std::string screen;  // everything it wrote so far

  PtyRun() = default;
  // Ends a run still going (SIGKILL) and closes the terminal.
  ~PtyRun();
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Starts the launch (its `terminal` set to this one): false when the terminal or the
  // child cannot be had.
  bool Start(Launch launch);
  // Reads what the program writes until `text` has appeared (false at the test's limit).
  bool WaitFor(const std::string& text);
  // Waits for `done`, reading what the program writes meanwhile (false at the test's limit).
  bool ReadUntil(const std::function<bool()>& done);
  // Reads what has come within `milliseconds`.
  void Drain(int milliseconds);
  // Waits for the run to end, reading what it writes meanwhile so that it is never held up
  // by its terminal; kills it at the test's limit. `out` is the whole screen.
  Outcome End();
  // Whether the run has ended, without waiting: its outcome then in `outcome` (the screen
  // not read).
  bool Ended(Outcome& outcome);
  // The terminal's mode now, in `mode`: false when it cannot be read.
  bool ModeNow(termios& mode) const;
};

// Whether two terminal modes are the same.
bool SameMode(const termios& a, const termios& b);
