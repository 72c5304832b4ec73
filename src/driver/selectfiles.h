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
void SelectFiles(Console& console, bool& insertMode, const Bytes& commandText, const std::string& commandBytes,
                 LineReader& input, LineWriter& output, FileNames* names = nullptr);
// The same with the bytes of `commandText` itself as the command line's.
void SelectFiles(Console& console, bool& insertMode, const Bytes& commandText, LineReader& input, LineWriter& output,
                 FileNames* names = nullptr);

// The name with the extension of its last path component replaced by `extension`: from the
// component's last dot on (dots at its start do not count), or added after a dot when it
// has none. The directory part stays as it is.
Bytes ReplaceExtension(const Bytes& name, const Bytes& extension);

// The proposed output name: the input name with the extension "HW", beside the input
// ("V1.2/LETTER.TXT" gives "V1.2/LETTER.HW", "README" gives "README.HW").
Bytes DefaultOutputName(const Bytes& name);
