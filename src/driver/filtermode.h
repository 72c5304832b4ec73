// The modes without the dialogue: -o, -c and -b take their inputs and outputs from the
// command line, with no screen and no terminal set-up. Names are used exactly as given;
// every failure is one line on standard error, naming the file and what happened.
#pragma once
#include <string>

#include "driver/commandline.h"
#include "driver/filterrun.h"

// Runs the mode that `line` asks for: -o, -c, -b or --check.
FilterEnd RunWithoutDialogue(const CommandLine& line);
