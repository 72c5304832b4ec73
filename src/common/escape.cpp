/*
 * Copies a text byte by byte, writing control bytes and backslashes as printable escapes.
 */
#include "common/escape.h"

Bytes EscapeControls(const Bytes& text, bool c1) {
  static const char kLetters[] = "abtnvfr";  // for bytes 7 to 13
  Bytes shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\') {
      shown += "\\\\";
    } else if (b >= 7 && b <= 13) {
      shown += '\\';
      shown += kLetters[b - 7];
    } else if (b < 32 || b == 127 || (c1 && b >= 128 && b < 160)) {
      shown += '\\';
      // The digits are bits 7-6, 5-3 and 2-0, so 27 gives 033. The fixed width keeps a following
      // digit separate.
      shown += static_cast<char>('0' + (b >> 6));
      shown += static_cast<char>('0' + ((b >> 3) & 7));
      shown += static_cast<char>('0' + (b & 7));
    } else {
      shown += c;
    }
  }
  return shown;
}
