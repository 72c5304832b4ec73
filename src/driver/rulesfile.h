// The rules file of a run: scrivlet.ini in the current directory, looked up as the
// dialogue looks names up, or the file that -r names, taken exactly as given.
#pragma once
#include <string>

#include "common/bytes.h"
#include "io/streams.h"

struct RulesFile {
  std::string path = "scrivlet.ini";  // in the locale's encoding
  bool given = false;                 // named by -r
};

// The file -r names, or scrivlet.ini when `given` is false.
RulesFile RulesFileOf(const std::string& path, bool given);

// The name as the screen shows it (code page 437): 'scrivlet.ini', or the -r name.
Bytes ShownRulesName(const RulesFile& file);

// Whether the file is there and holds data; `missing` tells an absent file from an empty
// one. Ends the run for a name that cannot be probed, as FileHasData does.
bool RulesFileHasData(const RulesFile& file, bool& missing);

// Opens the file for the loader.
LineReader OpenRulesFile(const RulesFile& file);

// The example rules file as installed (share/doc/scrivlet/examples under the prefix the
// program is installed in, or else under the configured one).
std::string ExampleRulesFile();

// What standard error says for a rules file that is missing or empty: its name, what is
// wrong, where the installed example is, and that -r names another.
std::string MissingRulesNotice(const RulesFile& file, bool missing);
