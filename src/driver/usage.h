// The texts of --help and --version, and the answer to a command line that asks for them
// or that is a usage error.
#pragma once
#include <optional>
#include <string>

#include "driver/commandline.h"

// The text of --help: the two forms of the command line, every option, the keys of the
// dialogue, the exit status, the environment, and where the manual is.
std::string UsageText();

// The text of --version: "scrivlet" and the version.
std::string VersionText();

// For --help and --version, prints the text on standard output and returns 0 (1 when
// standard output cannot take it); for a usage error, says so on standard error and
// returns 2; nothing for a command line that asks for a run.
std::optional<int> AnswerRequest(const CommandLine& line);
