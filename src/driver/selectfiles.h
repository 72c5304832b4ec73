// The file-selection dialogue on rows 7 to 9: which file is read and which is written.
#pragma once
#include <string>

#include "common/bytes.h"
#include "console/console.h"
#include "io/streams.h"

// The two names the dialogue settled, as the screen shows them.
struct FileNames {
  Bytes input, output;
};

// Settles the input name (from `commandText` or the prompt) and opens it into `input`,
// then settles the output name and creates it into `output`; each name goes into `names`
// as soon as it is settled. Esc at either prompt ends the run (status 0) with nothing
// written. A name from the command line is looked up under `commandBytes`, the command
// line's own bytes, first; a typed one as typed.
void SelectFiles(Console& console, bool& insertMode, const Bytes& commandText,
                 const std::string& commandBytes, LineReader& input, LineWriter& output,
                 FileNames* names = nullptr);
// The same with the bytes of `commandText` itself as the command line's.
void SelectFiles(Console& console, bool& insertMode, const Bytes& commandText,
                 LineReader& input, LineWriter& output, FileNames* names = nullptr);

// The proposed output name: the name up to its first "." followed by "HW", or the name
// followed by ".HW" when it has no dot.
Bytes DefaultOutputName(const Bytes& name);
