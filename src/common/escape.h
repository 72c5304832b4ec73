// Texts for standard error, where a byte of a file name or a rules line must never act on
// the user's terminal.
#pragma once
#include "common/bytes.h"

// `text` with every control byte shown escaped, as a C string shows it: 7 to 13 as \a \b
// \t \n \v \f \r, every other byte 0 to 31 and 127 as three octal digits (\033), and a
// backslash doubled, so that the text still tells which bytes it holds. With `c1`, bytes
// 128 to 159 as well: on a terminal that takes 8-bit bytes as they are, they are the C1
// controls (155 is CSI); shown through code page 437 they are characters.
Bytes EscapeControls(const Bytes& text, bool c1);
