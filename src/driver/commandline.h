// The command line as GNU tools read it: options (grouped short ones, long ones, "--" to
// end them) and the file names they go with.
#pragma once
#include <string>
#include <vector>

#include "io/streams.h"

// What the command line asks for.
enum class Mode {
  dialogue,  // no mode option: the screen dialogue, the arguments joined as the input name
  output,    // -o FILE: one input into FILE
  toStdout,  // -c: the inputs one after another to standard output
  batch,     // -b: each file written beside it under the name the dialogue would propose
  check,     // --check: what the rules hold and what will stop or surprise a run
  help,
  version,
  usageError,
};

struct CommandLine {
  Mode mode = Mode::dialogue;
  // The file names; for the dialogue the words that, joined, make the input name.
  std::vector<std::string> files;
  std::string output;  // the file of -o
  std::string rules;   // the file of -r, as given
  bool rulesGiven = false;
  bool force = false;  // -f: batch outputs that exist are replaced
  bool quiet = false;  // -q: no progress shown
  LineEnds lineEnds = LineEnds::automatic;
  std::string error;  // a usage error's reason, without "scrivlet: "
};

// Reads the arguments after the program's name. Without any option they are the
// dialogue's input name as they stand (a first "--" removed); with options only, the
// dialogue takes the arguments left. --help and --version answer whatever else is given.
// A usage error is an unknown option, a missing or needless argument, or a mode that
// does not fit what goes with it.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);
