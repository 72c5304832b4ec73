#include "common/escape.h"

#include <gtest/gtest.h>

namespace {

// Control bytes are escaped so that they cannot act on a terminal, and the text still
// tells which bytes it holds; everything else stays as it is.
TEST(EscapeControls, ShowsEveryControlByteEscaped) {
  struct Case {
    Bytes text;
    bool c1;
    Bytes shown;
  };
  const Case cases[] = {
      {"LETTER.TXT", false, "LETTER.TXT"},
      {"\x1b]2;PWNED\a\x1b[2J", false, "\\033]2;PWNED\\a\\033[2J"},
      {"\a\b\t\n\v\f\r", false, "\\a\\b\\t\\n\\v\\f\\r"},
      {Bytes("a\0b", 3) + "\x01\x06\x0e\x1f\x7f", false, "a\\000b\\001\\006\\016\\037\\177"},
      {"back\\slash", false, "back\\\\slash"},
      // Bytes 128 to 159: C1 controls where the terminal takes bytes as they are, letters
      // of the code page (\x80 is C cedilla) where they are shown through it.
      {"\x9b"
       "31m\x80\x9f\xa0\xff",
       true,
       "\\233"
       "31m\\200\\237\xa0\xff"},
      {"\x9b"
       "31m\x80\x9f\xa0\xff",
       false,
       "\x9b"
       "31m\x80\x9f\xa0\xff"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(EscapeControls(c.text, c.c1), c.shown);
  }
}

}  // namespace
