// The run from its first to its last step, and what main does when it ends.
#pragma once
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/runstop.h"
#include "console/console.h"
#include "driver/rulesfile.h"
#include "driver/selectfiles.h"
#include "driver/version.h"
#include "engine/engine.h"
#include "io/streams.h"
#include "rules/rules.h"

// The state of one run, passed explicitly to everything that needs it.
struct RunContext {
  Console console;
  RuleSet rules;
  RandomSource random;
  LineReader input;  // open from SelectFiles to the end of the run
  LineWriter output;
  bool insertMode = false;  // the edit fields' insert/overwrite flag, kept across fields
  // For the line on standard error of a redirected run: the names the dialogue settled, the
  // file that a failure without a name of its own concerns, and what ends the run once the
  // message on the screen has its key (a preference error), even if the keys run out first.
  FileNames names;
  Bytes concerns;
  Bytes ending;
  // What the command line gave beside the input name: the rules file (-r), no progress
  // row (-q), and how the input's lines end (carried to the reader).
  RulesFile rulesFile;
  bool quiet = false;
  LineEnds lineEnds = LineEnds::automatic;
  // Where the loader stands in the rules file, for a stop while it loads.
  LoadWatch rulesWatch;
  bool loadingRules = false;
};

// A context with its console on `platform`.
RunContext MakeRunContext(Platform& platform);

// The notice line under the banner.
inline constexpr const char* kNoticeLine = "Version " SCRIVLET_VERSION " - alternate glyphs for 8-bit fonts";

// The whole run: banner, rules, dialogue, line loop. Ends only by throwing RunStop. The
// input named on the command line is looked up under `commandBytes` first.
[[noreturn]] void MainFlow(RunContext& context, const Bytes& commandText, const std::string& commandBytes);
// The same with the bytes of `commandText` itself as the command line's.
[[noreturn]] void MainFlow(RunContext& context, const Bytes& commandText);

// Prints `text` centred on the cursor's row (column 40 - length / 2, at least 1), then a
// line end.
void CentreText(Console& console, const Bytes& text);

// The command tail from the arguments after the program name: joined by single blanks,
// cut at a CR, leading blanks removed, a..z upper-cased. On a UTF-8 locale the arguments
// are decoded into code page 437 (a character it lacks becomes '?').
Bytes CommandText(const std::vector<std::string>& arguments, bool utf8Locale);

// The command line's own bytes of the same name: joined, cut and trimmed alike, but
// neither decoded nor upper-cased.
std::string CommandBytes(const std::vector<std::string>& arguments);

// What main does once MainFlow has thrown: closes the streams (a failing close, or an input
// that changed while it was read, turns a normal end into an error stop), writes the error
// report and waits for its key where the console is interactive, shows the screen and
// restores the terminal. After a failure of the machine an old output stays as it was;
// after any other end the output has what was written. When standard input or output is
// redirected, an end other than a normal one or Esc then writes one line to standard
// error: "scrivlet: " and what happened, control bytes escaped; so does, also at the
// console, a failure that leaves a new output behind. Returns the exit status; for a stop
// signal the caller still re-raises the signal.
int FinishRun(RunContext& context, RunStop stop);
