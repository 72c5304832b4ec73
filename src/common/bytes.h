// Byte strings: every text of the program is a byte string in code page 437.
#pragma once
#include <cstdint>
#include <string>

using Bytes = std::string;

// A blank is byte 32 only; a tab is never a blank.
inline constexpr char kBlank = ' ';
// The line-end bytes.
inline constexpr char kLineFeed = 10;
inline constexpr char kReturn = 13;

// Removes leading and trailing blanks (byte 32 only).
Bytes Trim(const Bytes& text);

// Removes trailing blanks (byte 32 only).
Bytes TrimRight(const Bytes& text);

// Turns the bytes a..z into A..Z; no other byte changes.
Bytes UpperCase(Bytes text);

// 1-based position of the first occurrence of `needle` in `text` at or after `start`,
// 0 when there is none. An empty needle is found at `start` when start <= length.
// A start below 1 ends the run with "Illegal function call".
std::int64_t FindText(const Bytes& text, const Bytes& needle, std::int64_t start = 1);
