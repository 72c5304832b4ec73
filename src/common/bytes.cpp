/*
 * Byte-string helpers that compare plain byte values, so their results do not depend on the
 * locale. Both trims return an empty string for a text of blanks only.
 */
#include "common/bytes.h"

#include <string_view>

#include "common/runstop.h"

Bytes Trim(const Bytes& text) {
  std::size_t first = text.find_first_not_of(kBlank);
  if (first == Bytes::npos) return Bytes();
  std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

Bytes TrimRight(const Bytes& text) {
  std::size_t last = text.find_last_not_of(kBlank);
  if (last == Bytes::npos) return Bytes();
  return text.substr(0, last + 1);
}

Bytes UpperCase(Bytes text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::int64_t FindText(const Bytes& text, const Bytes& needle, std::int64_t start) {
  if (start < 1) RunError("Illegal function call");
  const auto n = static_cast<std::int64_t>(text.size());
  const auto l = static_cast<std::int64_t>(needle.size());
  if (l == 0) return start <= n ? start : 0;
  // Signed sizes keep n - l + 1 from wrapping when the needle is longer than the text. With 5
  // bytes and a needle of 3, the last possible start is 3.
  if (start > n - l + 1) return 0;
  std::size_t p = std::string_view(text).find(needle, static_cast<std::size_t>(start - 1));
  return p == std::string_view::npos ? 0 : static_cast<std::int64_t>(p) + 1;
}
