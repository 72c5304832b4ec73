// The -b mode: each file written beside it under the name the dialogue would propose.
#pragma once
#include <string>

#include "driver/filterrun.h"

// The name of a file's output in a batch: the dialogue's proposal (ReplaceExtension) with
// "hw", in capitals when the last component's letters are all capitals ("letter.txt" gives
// "letter.hw", "LETTER.TXT" "LETTER.HW", "dir.d/notes" "dir.d/notes.hw").
std::string BatchOutputName(const std::string& name);

// Transforms each file of the command line into its batch output. An output that exists
// is left alone and reported unless -f was given; every file is tried, and the run's
// status is 1 when any failed.
void RunBatch(FilterRun& run);
