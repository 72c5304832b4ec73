// The --check mode: what the rules file holds and every rule that will stop or surprise a
// run, on standard output, each with its line.
#pragma once
#include "driver/commandline.h"
#include "driver/filterrun.h"

// Checks the -r file or scrivlet.ini: status 0 when it loads, 1 when a run would stop while
// loading it (or it is missing, or standard output cannot take the report).
FilterEnd RunCheckMode(const CommandLine& line);
