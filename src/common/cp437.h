// Code page 437: the character each byte shows, and the byte of a typed character.
#pragma once
#include <cstdint>
#include <string>

#include "common/bytes.h"

// The Unicode character that byte `b` shows on the screen (bytes 1..31 and 127 as their
// graphic characters; byte 0 as a blank).
char32_t Cp437ToUnicode(std::uint8_t b);

// The byte of a Unicode character, or -1 when code page 437 lacks it. Characters below
// 128 map to themselves.
int UnicodeToCp437(char32_t c);

// Appends the UTF-8 form of `c`.
void AppendUtf8(std::string& out, char32_t c);

// Each byte of `text` as its code page 437 character in UTF-8. With `graphicControls`
// false, bytes below 32 and 127 stay as they are.
std::string Cp437ToUtf8(const Bytes& text, bool graphicControls);

// The code page 437 form of a UTF-8 text; a character the code page lacks, and a byte
// that is not valid UTF-8, become '?' (which no file name can match).
Bytes Utf8ToCp437(const std::string& text);

// Whether the process's locale (LC_ALL, LC_CTYPE, LANG) uses UTF-8.
bool LocaleIsUtf8();
