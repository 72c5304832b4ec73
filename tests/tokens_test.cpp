/*
 * Pins down how ReadNumber turns a token into a signed 16-bit code and how SplitFirst cuts a text
 * in two. Most cases are table rows of a token and the expected text; Read turns a number and a
 * stop's message alike into a string, so one comparison serves both. The last test uses the
 * two-argument form of ReadNumber, which also reports whether a digit was found.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/runstop.h"
#include "rules/rules.h"

namespace {

// The code ReadNumber gives, or the message it stops with.
std::string Read(const Bytes& token) {
  try {
    return std::to_string(ReadNumber(token));
  } catch (const RunStop& stop) {
    return stop.message;
  }
}

// Blanks, tabs and line ends are skipped, so "6 5" is 65, and reading stops at the first character
// that does not fit. Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4. The range applies
// to the rounded value: 32767.5 becomes 32768 and overflows, while -32768.5 becomes -32768 and
// passes.
TEST(ReadNumber, DecimalForm) {
  struct {
    Bytes token;
    std::string result;
  } cases[] = {
      {"+5", "5"},
      {"-5", "-5"},
      {"007", "7"},
      {"", "0"},
      {"abc", "0"},
      {"12abc", "12"},
      {"6 5", "65"},
      {"1\t2\r\n3", "123"},
      {" - 5", "-5"},
      {"--5", "0"},
      {"5-3", "5"},
      {"1.2.3", "1"},
      {"1,5", "1"},
      {".5e1", "5"},
      {"-.", "0"},
      {"E5", "0"},
      {"1E2", "100"},
      {"1d2", "100"},
      {"1e+2", "100"},
      {"25E-1", "2"},
      {"5E", "5"},
      {"5E+", "5"},
      {"5e 1", "50"},
      {"1E2.5", "100"},
      {"1e-400", "0"},
      {"1e400", "Overflow"},
      {"0e99999", "0"},
      {"2.5", "2"},
      {"3.5", "4"},
      {"0.5", "0"},
      {"1.5", "2"},
      {"-2.5", "-2"},
      {"-0.5", "0"},
      {"32767", "32767"},
      {"-32768", "-32768"},
      {"32768", "Overflow"},
      {"1E5", "Overflow"},
      {"32767.5", "Overflow"},
      {"-32768.5", "-32768"},
      {"-32769", "Overflow"},
      {"32767.49999", "32767"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(Read(c.token), c.result);
  }
}

// Without a letter the digits are octal: &101 is 64 + 1. Values up to &HFFFF are signed 16-bit
// patterns; wider ones are signed 32-bit patterns that must still fit 16 bits, so &HFFFFFFFF is -1
// but &H10000 overflows.
TEST(ReadNumber, HexadecimalAndOctalForms) {
  struct {
    Bytes token;
    std::string result;
  } cases[] = {
      {"&H41", "65"},
      {"&h41", "65"},
      {" \t&H41", "65"},
      {"&101", "65"},
      {"&O101", "65"},
      {"&o101", "65"},
      {"&HFFFF", "-1"},
      {"&H8000", "-32768"},
      {"&O177777", "-1"},
      {"&H7FFF", "32767"},
      {"&H1g", "1"},
      {"&H 41", "0"},
      {"&", "0"},
      {"&H", "0"},
      {"&8", "0"},
      {"&H-1", "0"},
      {"&H10000", "Overflow"},
      {"&HFFFFFFFF", "-1"},
      {"&HFFFF8000", "-32768"},
      {"&H80000000", "Overflow"},
      {"&H100000000", "Overflow"},
      {"\r&H41", "0"},  // a CR before it: the decimal form, stopped by the '&'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(Read(c.token), c.result);
  }
}

// A closing % demands a whole number of 16 bits and & one of 32 bits, else the type does not
// match. The result must fit 16 bits as well: 40000& satisfies its mark and then overflows.
TEST(ReadNumber, TypeMarks) {
  struct {
    Bytes token;
    std::string result;
  } cases[] = {
      {"65%", "65"},
      {"65 %", "65"},
      {"-32768%", "-32768"},
      {"65.0%", "Type mismatch"},
      {"1E1%", "Type mismatch"},
      {"32768%", "Type mismatch"},
      {"&HFFFF%", "-1"},
      {"&H10000%", "Type mismatch"},
      {"65&", "65"},
      {"6.5&", "Type mismatch"},
      {"2147483648&", "Type mismatch"},
      {"40000&", "Overflow"},
      {"&H7FFF&", "32767"},
      {"&HFFFF&", "Overflow"},  // 65,535 as a 32-bit value
      {"&HFFFFFFFF&", "-1"},
      {"2.5#", "2"},
      {"3.5!", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(Read(c.token), c.result);
  }
}

// The position is 1-based and counted after leading blanks are dropped, so "  ffi   1 2  " is cut
// at 4; it is 0 when there is no cut.
TEST(SplitFirst, CutsAtTheFirstBlank) {
  struct {
    Bytes text, left, right;
    std::int16_t position;
  } cases[] = {
      {"ff -200", "ff", "-200", 3}, {"  ffi   1 2  ", "ffi", "1 2", 4}, {"ff", "ff", "", 0}, {"", "", "", 0},
      {"     ", "", "", 0},         {"a\tb c", "a\tb", "c", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Stale values show up any output left unwritten, above all where an empty string or 0 is
    // expected.
    Bytes left = "stale", right = "stale";
    std::int16_t position = -1;
    SplitFirst(c.text, " ", left, right, position);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
    EXPECT_EQ(position, c.position);
  }
}

}  // namespace

// A token without a digit of its form reads as 0, and is told apart from a written 0.
TEST(ReadNumber, ToldWhenTheTokenHoldsNoDigit) {
  struct Case {
    const char* token;
    bool digitless;
  };
  const Case cases[] = {{"abc", true},  {"", true},     {"+", true},   {".", true},   {"E5", true},
                        {"&H", true},   {"&", true},    {"&HZ", true}, {"0", false},  {"12abc", false},
                        {"-.5", false}, {"&H0", false}, {"&7", false}, {"6 5", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // Starts as the opposite of the expected answer, so a flag that is never set fails the case.
    bool digitless = !c.digitless;
    ReadNumber(c.token, digitless);
    EXPECT_EQ(digitless, c.digitless);
  }
}
