// What the program writes to standard error outside the dialogue: every text passes one
// escaping routine, so that no name can put control bytes on a user's terminal.
#pragma once
#include <string>

// `text` with its control bytes shown escaped (EscapeControls), the C1 bytes too where the
// locale is not UTF-8.
std::string EscapedForTerminal(const std::string& text);

// Writes "scrivlet: ", `text` escaped, and a line end to standard error.
void WriteErrorLine(const std::string& text);

// Writes `bytes` to standard error as they are (the progress line's own control bytes).
void WriteErrorBytes(const std::string& bytes);

// Writes all of `bytes` to the descriptor `fd`, riding out interruptions; false when it
// takes fewer.
bool WriteAllTo(int fd, const std::string& bytes);
