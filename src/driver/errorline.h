// What the program writes to standard error outside the dialogue: every text passes one
// escaping routine, so that no name can put control bytes on a user's terminal.
#pragma once
#include <string>

// `text` with its control bytes (below 32, and 127) shown as escapes: \t, \n, \r, \e and
// \xHH for the others; a backslash is shown as \\.
std::string EscapeControls(const std::string& text);

// Writes "scrivlet: ", `text` escaped, and a line end to standard error.
void WriteErrorLine(const std::string& text);

// Writes `bytes` to standard error as they are (the progress line's own control bytes).
void WriteErrorBytes(const std::string& bytes);
