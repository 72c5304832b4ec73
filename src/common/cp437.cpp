/*
 * Converts text between code page 437 and Unicode with one table of 256 characters and a map
 * derived from it on first use. Bytes on their way out are looked up in the table and encoded by
 * AppendUtf8. UTF-8 on its way in is decoded and checked one sequence at a time, then passed to
 * UnicodeToCp437. Bad input turns into question marks, so the decoder has no error result.
 * LocaleIsUtf8 uses none of this and reads only the environment.
 */
#include "common/cp437.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

// Indexed by the byte itself; the note after each row is the hexadecimal number of its first byte.
// All values lie below 0x10000, so no byte needs more than three bytes of UTF-8.
constexpr std::array<char32_t, 256> kTable = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The map is built by the first call and shared by later ones; C++ makes that initialization of a
// local static happen once, even with several threads.
const std::unordered_map<char32_t, int>& ReverseTable() {
  static const std::unordered_map<char32_t, int> table = [] {
    std::unordered_map<char32_t, int> t;
    // Byte 0 shares U+0020 with byte 32, so it is left out and the blank keeps its own byte.
    for (int b = 255; b >= 1; --b) t[kTable[b]] = b;
    // Look-alikes that keyboards commonly produce for the Greek letters of the page.
    t.emplace(0x03B2, 0xE1);  // beta: sharp s
    // emplace adds a key only when it is absent, so these extra spellings can't displace a
    // character of the table.
    t.emplace(0x03BC, 0xE6);  // mu: micro sign
    t.emplace(0x2126, 0xEA);  // ohm sign: omega
    t.emplace(0x2208, 0xEE);  // element of: epsilon
    return t;
  }();
  return table;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t b) { return kTable[b]; }

// Characters below 128 bypass the map, so a line feed stays 10. The graphic characters of the low
// bytes are found in the map: U+263A gives 1.
int UnicodeToCp437(char32_t c) {
  if (c < 128) return static_cast<int>(c);
  const auto& table = ReverseTable();
  auto it = table.find(c);
  return it == table.end() ? -1 : it->second;
}

// The value is not checked here, so the caller must pass a real character. For example U+2592
// takes the three-byte branch and gives E2 96 92.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Cp437ToUtf8(const Bytes& text, bool graphicControls) {
  std::string out;
  // This is only the least size needed: a byte can grow to three.
  out.reserve(text.size());
  for (unsigned char b : text) {
    // Keeping these bytes lets line ends and tabs still work as controls in the result; otherwise
    // byte 10 would come out as U+25D9.
    if (!graphicControls && (b < 32 || b == 127)) {
      out.push_back(static_cast<char>(b));
    } else {
      AppendUtf8(out, kTable[b]);
    }
  }
  return out;
}

Bytes Utf8ToCp437(const std::string& text) {
  Bytes out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t c = 0;
    // A lead byte fixes the length and supplies the top bits. 80 to BF only continue a sequence,
    // C0 and C1 could start only overlong forms, and F5 upward would exceed U+10FFFF; these keep
    // length 0 and are refused below.
    if (lead < 0x80) {
      length = 1, c = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4, c = lead & 0x07;
    }
    // The size test comes before the loop, so a sequence cut off at the end of the text is refused
    // without reading past it.
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not characters.
    if (valid && ((length == 3 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
                  (length == 4 && (c < 0x10000 || c > 0x10FFFF)))) {
      valid = false;
    }
    // Only one byte is skipped, so a good character right after a broken sequence is kept: E2 41
    // gives "?A".
    if (!valid) {
      out.push_back('?');
      ++i;
      continue;
    }
    // A valid character without a byte costs one question mark for its whole sequence: E2 82 AC
    // gives one, while the cut-off E2 82 gives two.
    const int b = UnicodeToCp437(c);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
    i += static_cast<std::size_t>(length);
  }
  return out;
}

bool LocaleIsUtf8() {
  const char* value = nullptr;
  // The first variable that is set and not empty decides alone: with LC_ALL=C the answer is false
  // even when LANG names UTF-8.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (!value) return false;
  std::string s(value);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}
