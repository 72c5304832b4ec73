// The -b mode: each file written beside it under the name the dialogue would propose.
#pragma once
#include <string>

#include "driver/filtermode.h"

// The name of a file's output in a batch: the last path component's extension (from its
// last dot; a leading dot does not count) replaced by "hw", or ".hw" added where it has
// none, in capitals when the component's letters are all capitals ("letter.txt" gives
// "letter.hw", "LETTER.TXT" "LETTER.HW", "dir.d/notes" "dir.d/notes.hw").
std::string BatchOutputName(const std::string& name);

// Transforms each file of the command line into its batch output. An output that exists
// is left alone and reported unless -f was given; every file is tried, and the run's
// status is 1 when any failed.
void RunBatch(FilterRun& run);
