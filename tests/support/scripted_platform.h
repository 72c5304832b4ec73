// A platform for tests: keys from a script, standard output captured, a fixed clock.
#pragma once
#include <deque>
#include <utility>
#include <vector>

#include "console/platform.h"

class ScriptedPlatform : public Platform {
 public:
  std::deque<KeyString> keys;  // key presses still to come, in order
  bool stdinConsole = true;    // false: keys behave as bytes of redirected input
  bool stdoutConsole = true;   // false: the console runs in stream mode
  Bytes out;                   // everything written to standard output
  int bells = 0;
  int shows = 0;
  Screen shown;  // the screen as last shown
  TimeOfDay now;
  bool restored = false;
  std::int64_t steady = 0;        // the steady clock, in milliseconds
  std::int64_t steadyStep = 0;    // how far the steady clock moves at each look at it
  std::vector<Bytes> statusRows;  // every text shown on row 25, in order ("" blanks it)
  Bytes err;                      // everything written to standard error
  int refreshes = 0;              // calls of Refresh

  // Queues each byte of `text` as an ordinary key.
  void Type(const Bytes& text);
  // Queues an extended key (0 and the scan code).
  void Press(int scanCode);

  bool StdinIsConsole() const override { return stdinConsole; }
  bool StdoutIsConsole() const override { return stdoutConsole; }
  // An empty script: no key waiting (wait false), or the key source has run out (wait
  // true, or redirected input), so a test never hangs.
  bool NextKey(bool wait, KeyString& key) override;
  void Show(const Screen& screen) override;
  void WriteOut(const Bytes& bytes) override { out += bytes; }
  void Bell() override { ++bells; }
  TimeOfDay Now() override { return now; }
  std::int64_t SteadyMilliseconds() override { return std::exchange(steady, steady + steadyStep); }
  void ShowStatusRow(const Bytes& text) override { statusRows.push_back(text); }
  void Refresh() override { ++refreshes; }
  void WriteError(const Bytes& line) override { err += line + "\n"; }
  void Pause(int) override {}
  void Restore() override { restored = true; }
};

// Scan codes of the keys the line-edit field acts on.
namespace scan {
inline constexpr int kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81,
                     kIns = 82, kDel = 83, kCtrlLeft = 115, kCtrlRight = 116, kF1 = 59;
}  // namespace scan

// The text of one screen row (80 bytes).
Bytes RowText(const Screen& screen, int row);
// The attribute of one cell.
int AttributeAt(const Screen& screen, int row, int column);
