// The built program in end-to-end tests: where it is, its fixed clock, its command line,
// scripted runs, and the new file an output is written to.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

inline const std::string kBinary = SCRIVLET_BINARY;
// The clock of every run with a fixed clock: 2026-12-22 10:00:00 UTC in seconds since 1970,
// given to the program in SOURCE_DATE_EPOCH (the seed's time of day is 10:00:00.00).
inline const std::string kFixedEpoch = "1797933600";

// The program's command line for a shell: with SOURCE_DATE_EPOCH at kFixedEpoch when
// `fixedClock`, and without it (the real clock) otherwise, then the arguments.
std::string ProgramCommand(const std::vector<std::string>& args, bool fixedClock = true);

struct ScriptedOptions {
  bool fixedClock = true;
};

// Runs the program in `dir` with `keys` as its standard input and its standard output and
// error captured, in a UTF-8 locale and UTC, and waits for its end (killing it at the
// test's limit).
Outcome RunScripted(const std::string& keys, const std::vector<std::string>& args, const std::string& dir,
                    const ScriptedOptions& options = {});

// The new file beside it that the output `name` in `dir` is being written to while the run
// writes it ("" when there is none).
std::filesystem::path OutputBeingWritten(const std::filesystem::path& dir, const std::string& name);

// True once some of the output `name` in `dir` has been written.
bool WritingOutput(const std::filesystem::path& dir, const std::string& name);
