// The command line's own options, answered before a run starts: --help, --version, and
// "--", after which every argument belongs to the input name.
#pragma once
#include <optional>
#include <string>
#include <vector>

// What the arguments ask for.
enum class Request { run, help, version };

// `--help`/`-h` or `--version`/`-V` as the only argument ask for the usage or the version;
// anything else is a run, and a leading "--" is removed from `arguments` (so a file called
// --help can still be given).
Request ReadOptions(std::vector<std::string>& arguments);

// The text of --help: what the program does, its command line, the rules file, the keys,
// the exit status, the environment, and where the manual is.
std::string UsageText();

// The text of --version: "scrivlet" and the version.
std::string VersionText();

// For a request other than a run, prints its text on standard output and returns the exit
// status (0, or 1 when standard output cannot take it); nothing for a run.
std::optional<int> AnswerOptions(std::vector<std::string>& arguments);
