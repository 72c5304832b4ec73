// What the inputs of one invocation without the dialogue share, and the steps every mode
// takes with each input: open it, transform it into an output, and say how it ended.
#pragma once
#include <string>

#include "common/runstop.h"
#include "driver/commandline.h"
#include "driver/rulesfile.h"
#include "engine/engine.h"
#include "io/streams.h"
#include "rules/rules.h"

// How an invocation without the dialogue ends: its status, and the stop signal to end with
// once everything is closed (0 for none).
struct FilterEnd {
  int status = 0;
  int signal = 0;
};

// What the inputs of one invocation share: the rules, the one random source (seeded once,
// its draws going on from one input to the next as if they were one text) and the engine.
struct FilterRun {
  const CommandLine* line = nullptr;
  RulesFile rulesFile;
  RuleSet rules;
  RandomSource random;
  LineEngineHandle engine;
  bool progress = false;  // a progress line on standard error
  int status = 0;         // 1 once anything failed
  int signal = 0;         // the stop signal that ends the invocation, 0 for none
};

// Loads the rules, seeds the random source and prepares the engine. A missing, empty or
// faulty rules file is said on standard error and ends the invocation (RunStop, status 1).
void StartFilterRun(FilterRun& run);

// Opens the input `name` ("-": standard input) as a stream with the command line's line ends.
LineReader OpenInput(const FilterRun& run, const std::string& name);

// How an input's name reads on standard error: "standard input" for "-".
std::string InputName(const std::string& name);

// Transforms every line of `input` into `output` (an input with no line gives nothing),
// with the progress line when it is wanted.
void TransformInput(FilterRun& run, LineReader& input, const std::string& name, LineWriter& output);

// Says on standard error what a stop of one input's run was, naming the input (and its
// line), the output, or the file the stop names; sets the run's status or its signal.
void ReportStop(FilterRun& run, const RunStop& stop, const std::string& input);

// After a stop of the run of one input into `output`: a stop signal and the rules' own stop
// keep the lines written before it (the output is closed, replacing an old file), any other
// failure leaves an old file as it was. Then ReportStop.
void FinishStopped(FilterRun& run, const RunStop& stop, LineWriter& output, const std::string& input);
