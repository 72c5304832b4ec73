// The two text routines of the loader: cutting a text at its first blank, and reading a
// 16-bit code from a token.
#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstdint>

#include "common/runstop.h"
#include "rules/rules.h"

void SplitFirst(const Bytes& text, const Bytes& separator, Bytes& left, Bytes& right, std::int16_t& position) {
  const Bytes t = Trim(text);
  const std::int64_t found = t.empty() ? 0 : FindText(t, separator, 1);
  // Only a line longer than 32,767 bytes can place it further; nothing here uses it then.
  position = static_cast<std::int16_t>(found > 32767 ? 32767 : found);
  if (found > 0) {
    const auto at = static_cast<std::size_t>(found - 1);
    left = TrimRight(t.substr(0, at));
    const std::size_t after = t.find_first_not_of(kBlank, at + separator.size());
    right = after == Bytes::npos ? Bytes() : t.substr(after);
  } else {
    left = t;
    right.clear();
  }
}

namespace {

bool Ignored(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The decimal text converted to the nearest double, in the C locale whatever the
// process's locale says.
double ConvertDecimal(const std::string& text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  errno = 0;
  double value = cLocale ? strtod_l(text.c_str(), nullptr, cLocale) : strtod(text.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(value)) RunError("Overflow");
  return value;
}

}  // namespace

std::int16_t ReadNumber(const Bytes& token) {
  bool digitless = false;
  return ReadNumber(token, digitless);
}

namespace {

// The hexadecimal or octal form from token[i] on, right after its '&': the value, and the
// byte at which reading stopped in `mark` (0 at the token's end).
double ReadPrefixed(const Bytes& token, std::size_t i, char& mark, bool& digitless) {
  const std::size_t size = token.size();
  int base = 8;
  if (i < size && (token[i] == 'H' || token[i] == 'h')) {
    base = 16, ++i;
  } else if (i < size && (token[i] == 'O' || token[i] == 'o')) {
    ++i;
  }
  std::uint64_t digits = 0;
  for (; i < size; ++i) {
    int d = HexDigit(token[i]);
    if (d < 0 || d >= base) break;
    digits = digits * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    digitless = false;
    // More than 32 bits of digits give no value of either reading.
    if (digits > 0xFFFFFFFFu) RunError("Overflow");
  }
  mark = i < size ? token[i] : 0;
  if (mark == '&') return static_cast<std::int32_t>(static_cast<std::uint32_t>(digits));
  if (digits <= 0xFFFF) return static_cast<std::int16_t>(static_cast<std::uint16_t>(digits));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(digits));
}

// The decimal form from token[i] on: the value, whether it is written without '.' and
// exponent, and the byte at which reading stopped in `mark` (0 at the token's end).
double ReadDecimal(const Bytes& token, std::size_t i, char& mark, bool& integral, bool& digitless) {
  const std::size_t size = token.size();
  // The number without its ignored bytes, in the form the conversion reads.
  std::string clean;
  bool anyDigit = false, point = false, exponent = false;
  bool atStart = true;        // nothing but ignored bytes read so far
  bool exponentSign = false;  // right after the exponent letter: a sign may follow
  for (; i < size; ++i) {
    const char c = token[i];
    if (Ignored(c)) continue;
    if (atStart && (c == '+' || c == '-')) {
      clean += c;
    } else if (IsDigit(c)) {
      anyDigit = anyDigit || !exponent;
      clean += c;
    } else if (c == '.' && !point && !exponent) {
      point = true;
      clean += c;
    } else if ((c == 'E' || c == 'e' || c == 'D' || c == 'd') && !exponent) {
      exponent = true;
      exponentSign = true;
      clean += 'e';
      atStart = false;
      continue;
    } else if (exponentSign && (c == '+' || c == '-')) {
      clean += c;
    } else {
      break;
    }
    atStart = false;
    exponentSign = false;
  }
  mark = i < size ? token[i] : 0;
  integral = !point && !exponent;
  digitless = !anyDigit;
  return anyDigit ? ConvertDecimal(clean) : 0;
}

}  // namespace

std::int16_t ReadNumber(const Bytes& token, bool& digitless) {
  digitless = true;
  const std::size_t size = token.size();
  std::size_t i = 0;
  while (i < size && (token[i] == ' ' || token[i] == '\t' || token[i] == '\n')) ++i;

  bool integral = true;  // written without '.' and exponent
  char mark = 0;         // the byte at which reading stopped, 0 at the end of the token
  const double value = i < size && token[i] == '&' ? ReadPrefixed(token, i + 1, mark, digitless)
                                                   : ReadDecimal(token, i, mark, integral, digitless);

  if (mark == '%' && (!integral || value < -32768 || value > 32767)) RunError("Type mismatch");
  if (mark == '&' && (!integral || value < -2147483648.0 || value > 2147483647.0)) {
    RunError("Type mismatch");
  }

  const double rounded = std::nearbyint(value);  // halfway cases go to the even integer
  if (rounded < -32768 || rounded > 32767) RunError("Overflow");
  return static_cast<std::int16_t>(rounded);
}
