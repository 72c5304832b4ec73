#include "console/keydecoder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/cp437.h"

namespace {

using State = KeyDecoder::State;

constexpr std::size_t kLongestParameters = 32;

// The keys that escape sequences name, with their scan codes: plain (and with Shift, which
// the PC reports as the plain key), with Ctrl, with Alt.
struct NamedKey {
  int plain, shifted, ctrl, alt;
};

constexpr NamedKey kUp{72, 72, 141, 152}, kDown{80, 80, 145, 160}, kRight{77, 77, 116, 157}, kLeft{75, 75, 115, 155},
    kHome{71, 71, 119, 151}, kEnd{79, 79, 117, 159}, kPgUp{73, 73, 132, 153}, kPgDn{81, 81, 118, 161},
    kIns{82, 82, 146, 162}, kDel{83, 83, 147, 163}, kCentre{76, 76, 143, 76};

NamedKey FunctionKey(int n) {  // F1..F12
  if (n <= 10) return {58 + n, 83 + n, 93 + n, 103 + n};
  return {122 + n, 124 + n, 126 + n, 128 + n};
}

void EmitExtended(std::deque<KeyString>& keys, int scanCode) {
  KeyString key(1, '\0');
  key.push_back(static_cast<char>(scanCode));
  keys.push_back(key);
}

// `modifier` as terminals send it: 1 + (1 Shift, 2 Alt, 4 Ctrl); `alt` adds Alt (an Esc
// came before the sequence).
void EmitNamed(std::deque<KeyString>& keys, const NamedKey& named, int modifier, bool alt = false) {
  const int bits = (modifier >= 1 ? modifier - 1 : 0) | (alt ? 2 : 0);
  if (bits & 4) {
    EmitExtended(keys, named.ctrl);
  } else if (bits & 2) {
    EmitExtended(keys, named.alt);
  } else if (bits & 1) {
    EmitExtended(keys, named.shifted);
  } else {
    EmitExtended(keys, named.plain);
  }
}

// The PC's Alt scan code of the key that sends `b` (US layout; a shifted key gives the code
// of its key), 0 for none. Ctrl with a letter is Alt with that letter, as on the PC, where
// Alt goes before Ctrl.
int AltScanCode(std::uint8_t b) {
  // Alt with a letter: the letter's key on the PC keyboard.
  static constexpr int kLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                       49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (b >= 'a' && b <= 'z') return kLetters[b - 'a'];
  if (b >= 'A' && b <= 'Z') return kLetters[b - 'A'];
  switch (b) {
    case 8:
    case 127:
      return 14;  // Backspace
    case 9:
      return 165;  // Tab
    case 13:
      return 28;  // Enter
    case 28:
      return 43;  // Ctrl+backslash
    case 29:
      return 27;  // Ctrl+]
    case 30:
      return 125;  // Ctrl+^ (6)
    case 31:
      return 130;  // Ctrl+_ (-)
    default:
      break;
  }
  if (b >= 1 && b <= 26) return kLetters[b - 1];  // Ctrl with a letter
  // The digit row, 1 to 9 and 0, with its shifted signs.
  static constexpr char kDigits[] = "1234567890";
  static constexpr char kShiftedDigits[] = "!@#$%^&*()";
  for (int i = 0; i < 10; ++i) {
    if (b == kDigits[i] || b == kShiftedDigits[i]) return 120 + i;
  }
  static constexpr struct {
    char plain, shifted;
    int scan;
  } kSigns[] = {{'-', '_', 130}, {'=', '+', 131}, {'[', '{', 26}, {']', '}', 27}, {';', ':', 39}, {'\'', '"', 40},
                {'`', '~', 41},  {'\\', '|', 43}, {',', '<', 51}, {'.', '>', 52}, {'/', '?', 53}};
  for (const auto& sign : kSigns) {
    if (b == sign.plain || b == sign.shifted) return sign.scan;
  }
  return 0;
}

// The Alt chord of Esc and the byte `b` that came right behind it. Alt with the space bar
// gives the blank, as on the PC; a byte without a PC Alt code gives no key.
void EmitAltChord(std::deque<KeyString>& keys, std::uint8_t b) {
  if (b == ' ') {
    keys.push_back(" ");
  } else if (const int scan = AltScanCode(b)) {
    EmitExtended(keys, scan);
  }
}

// The numbers of a parameter string "1;5"; false when it holds anything else than digits
// and semicolons. An empty number counts as 0.
bool ParseNumbers(const Bytes& parameters, std::vector<int>& numbers) {
  numbers.clear();
  if (parameters.empty()) return true;
  numbers.push_back(0);
  for (char c : parameters) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      if (numbers.back() < 10000) numbers.back() = numbers.back() * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

// The key of a letter final (cursor keys, Home, End, F1..F4), or null.
const NamedKey* LetterKey(char final, NamedKey& function) {
  switch (final) {
    case 'A':
      return &kUp;
    case 'B':
      return &kDown;
    case 'C':
      return &kRight;
    case 'D':
      return &kLeft;
    case 'H':
      return &kHome;
    case 'F':
      return &kEnd;
    case 'E':
    case 'G':
      return &kCentre;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      function = FunctionKey(final - 'P' + 1);
      return &function;
    default:
      return nullptr;
  }
}

// The key of a "CSI n ~" code (VT220 editing and function keys), or null.
const NamedKey* TildeKey(int code, NamedKey& function) {
  switch (code) {
    case 1:
    case 7:
      return &kHome;
    case 2:
      return &kIns;
    case 3:
      return &kDel;
    case 4:
    case 8:
      return &kEnd;
    case 5:
      return &kPgUp;
    case 6:
      return &kPgDn;
    default:
      break;
  }
  int n = 0;
  if (code >= 11 && code <= 15)
    n = code - 10;  // F1..F5
  else if (code >= 17 && code <= 21)
    n = code - 11;  // F6..F10
  else if (code == 23 || code == 24)
    n = code - 12;  // F11, F12
  if (n != 0) {
    function = FunctionKey(n);
    return &function;
  }
  // Shifted F3..F10 of the VT220 and rxvt families.
  static constexpr int kShiftedCodes[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 8; ++i) {
    if (code == kShiftedCodes[i]) {
      const int scan = FunctionKey(3 + i).shifted;
      function = {scan, scan, scan, scan};
      return &function;
    }
  }
  return nullptr;
}

// The modifier of a letter final: "1;5" and the older "5" both mean Ctrl.
int LetterModifier(const std::vector<int>& numbers) {
  if (numbers.size() >= 2) return numbers[1];
  if (numbers.size() == 1) return numbers[0];
  return 1;
}

void FinishCsi(const KeyDecoder& decoder, char final, std::deque<KeyString>& keys) {
  std::vector<int> numbers;
  if (decoder.overlong || !ParseNumbers(decoder.parameters, numbers)) return;
  NamedKey function{};
  const bool alt = decoder.alt;
  if (final >= 'a' && final <= 'd') {  // rxvt: Shift with a cursor key
    static const NamedKey* const kArrows[] = {&kUp, &kDown, &kRight, &kLeft};
    EmitNamed(keys, *kArrows[final - 'a'], 2, alt);
    return;
  }
  if (final == 'Z') {  // Shift+Tab
    if (numbers.empty()) EmitExtended(keys, alt ? 165 : 15);
    return;
  }
  if (const NamedKey* named = LetterKey(final, function)) {
    EmitNamed(keys, *named, LetterModifier(numbers), alt);
    return;
  }
  if (numbers.empty()) return;
  int modifier = numbers.size() >= 2 ? numbers[1] : 1;
  switch (final) {
    case '~':
      break;
    case '^':
      modifier = 5;
      break;  // rxvt: Ctrl
    case '$':
      modifier = 2;
      break;  // rxvt: Shift
    case '@':
      modifier = 6;
      break;  // rxvt: Ctrl+Shift
    default:
      return;
  }
  if (const NamedKey* named = TildeKey(numbers[0], function)) {
    EmitNamed(keys, *named, modifier, alt);
  }
}

void FinishSs3(const KeyDecoder& decoder, char final, std::deque<KeyString>& keys) {
  std::vector<int> numbers;
  if (decoder.overlong || !ParseNumbers(decoder.parameters, numbers)) return;
  NamedKey function{};
  const bool alt = decoder.alt;
  if (const NamedKey* named = LetterKey(final, function)) {
    EmitNamed(keys, *named, LetterModifier(numbers), alt);
    return;
  }
  if (!numbers.empty()) return;
  // rxvt: Ctrl with a cursor key.
  if (final >= 'a' && final <= 'd') {
    static const NamedKey* const kArrows[] = {&kUp, &kDown, &kRight, &kLeft};
    EmitNamed(keys, *kArrows[final - 'a'], 5, alt);
    return;
  }
  // The numeric keypad in application mode: its editing keys, and its operators.
  static const NamedKey* const kKeypad[] = {&kIns,    &kEnd,   &kDown, &kPgDn, &kLeft,
                                            &kCentre, &kRight, &kHome, &kUp,   &kPgUp};
  if (final >= 'p' && final <= 'y') {
    EmitNamed(keys, *kKeypad[final - 'p'], 1, alt);
    return;
  }
  if (final == 'n') {
    EmitNamed(keys, kDel, 1, alt);
    return;
  }
  // The operators and Enter of the keypad; with Alt the PC's codes of the keypad's keys.
  static constexpr struct {
    char final, character;
    int altScan;
  } kOperators[] = {{'M', '\r', 166}, {'j', '*', 55},  {'k', '+', 78}, {'l', ',', 51},
                    {'m', '-', 74},   {'o', '/', 164}, {'X', '=', 131}};
  for (const auto& key : kOperators) {
    if (final != key.final) continue;
    if (alt) {
      EmitExtended(keys, key.altScan);
    } else {
      keys.push_back(KeyString(1, key.character));
    }
    return;
  }
}

void StartSequence(KeyDecoder& decoder, State state, bool alt = false, std::uint8_t introducer = 0) {
  decoder.state = state;
  decoder.parameters.clear();
  decoder.overlong = false;
  decoder.alt = alt;
  decoder.introducer = introducer;
}

// The first byte of a UTF-8 character; `alt`: Esc came before it.
void StartCharacter(KeyDecoder& decoder, std::uint8_t b, bool alt) {
  decoder.state = State::kUtf8;
  decoder.alt = alt;
  decoder.utf8Length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  decoder.continuationsDue = decoder.utf8Length - 1;
  decoder.character = b & (b < 0xE0 ? 0x1F : b < 0xF0 ? 0x0F : 0x07);
}

bool StartsCharacter(const KeyDecoder& decoder, std::uint8_t b) { return decoder.utf8 && b >= 0xC2 && b <= 0xF4; }

// The 8-bit CSI and SS3 of a terminal set to 8-bit controls; on UTF-8 they are no bytes of
// their own.
constexpr std::uint8_t kCsi8 = 0x9B, kSs38 = 0x8F;
bool EightBitIntroducer(const KeyDecoder& decoder, std::uint8_t b) {
  return !decoder.utf8 && (b == kCsi8 || b == kSs38);
}

void CompleteCharacter(KeyDecoder& decoder, std::deque<KeyString>& keys) {
  decoder.state = State::kGround;
  const char32_t c = decoder.character;
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[decoder.utf8Length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return;  // overlong form, surrogate or beyond Unicode: not a character
  }
  if (decoder.alt) return;  // Alt with a character: the PC has no code for it
  const int b = UnicodeToCp437(c);
  if (b > 0) keys.push_back(KeyString(1, static_cast<char>(b)));
}

void FeedGround(KeyDecoder& decoder, std::uint8_t b, std::deque<KeyString>& keys) {
  if (b == 27) {
    StartSequence(decoder, State::kEscape);
  } else if (b == 127 || b == 8) {
    keys.push_back("\b");
  } else if (b == 0) {
    // A key with neither character nor scan code is not reported.
  } else if (EightBitIntroducer(decoder, b)) {
    StartSequence(decoder, b == kCsi8 ? State::kCsi : State::kSs3, false, b);
  } else if (b < 0x80 || !decoder.utf8) {
    keys.push_back(KeyString(1, static_cast<char>(b)));
  } else if (StartsCharacter(decoder, b)) {
    StartCharacter(decoder, b, false);
  }
  // Any other byte of 128 or more cannot start a UTF-8 character: ignored.
}

// A byte after Esc: a sequence, or Alt with the key of that byte.
void FeedAfterEscape(KeyDecoder& decoder, std::uint8_t b, std::deque<KeyString>& keys) {
  if (b == '[') {
    StartSequence(decoder, State::kCsi);
  } else if (b == 'O') {
    StartSequence(decoder, State::kSs3);
  } else if (b == 27) {
    decoder.state = State::kEscapeEscape;
  } else if (EightBitIntroducer(decoder, b)) {
    StartSequence(decoder, b == kCsi8 ? State::kCsi : State::kSs3, true, b);
  } else if (StartsCharacter(decoder, b)) {
    StartCharacter(decoder, b, true);
  } else {
    decoder.state = State::kGround;
    EmitAltChord(keys, b);
  }
}

// A byte of a CSI or SS3 sequence: a parameter, the final byte, or a byte that breaks it off.
void FeedSequence(KeyDecoder& decoder, std::uint8_t b, std::deque<KeyString>& keys) {
  const bool csi = decoder.state == State::kCsi;
  if (csi && b == '[' && decoder.parameters.empty() && !decoder.overlong) {
    decoder.state = State::kLinuxFunction;
    return;
  }
  const bool digitsOnly =
      !decoder.parameters.empty() && decoder.parameters.find_first_not_of("0123456789;") == Bytes::npos;
  if (b >= 0x20 && b <= 0x3F && !(csi && b == '$' && digitsOnly)) {
    if (decoder.parameters.size() < kLongestParameters) {
      decoder.parameters.push_back(static_cast<char>(b));
    } else {
      decoder.overlong = true;
    }
    return;
  }
  if ((b >= 0x40 && b <= 0x7E) || b == '$') {
    decoder.state = State::kGround;
    if (csi) {
      FinishCsi(decoder, static_cast<char>(b), keys);
    } else {
      FinishSs3(decoder, static_cast<char>(b), keys);
    }
    return;
  }
  // A control byte or a byte of 128 or more breaks the sequence off: the sequence is
  // dropped and the byte taken as it comes.
  decoder.state = State::kGround;
  FeedGround(decoder, b, keys);
}

void FeedByte(KeyDecoder& decoder, std::uint8_t b, std::deque<KeyString>& keys) {
  switch (decoder.state) {
    case State::kGround:
      FeedGround(decoder, b, keys);
      return;
    case State::kUtf8:
      if ((b & 0xC0) != 0x80) {  // the character broke off: drop it
        decoder.state = State::kGround;
        FeedGround(decoder, b, keys);
        return;
      }
      decoder.character = (decoder.character << 6) | (b & 0x3F);
      if (--decoder.continuationsDue == 0) CompleteCharacter(decoder, keys);
      return;
    case State::kEscape:
      FeedAfterEscape(decoder, b, keys);
      return;
    case State::kEscapeEscape:
      // Esc Esc and a sequence: the sequence's key with Alt; otherwise Alt+Esc.
      if (b == '[') {
        StartSequence(decoder, State::kCsi, true);
      } else if (b == 'O') {
        StartSequence(decoder, State::kSs3, true);
      } else {
        EmitExtended(keys, 1);
        decoder.state = State::kGround;
        FeedGround(decoder, b, keys);
      }
      return;
    case State::kLinuxFunction:
      decoder.state = State::kGround;
      if (b >= 'A' && b <= 'E') {
        EmitNamed(keys, FunctionKey(b - 'A' + 1), 1, decoder.alt);
      } else if (b < 0x20 || b >= 0x7F) {
        FeedGround(decoder, b, keys);
      }
      return;
    case State::kCsi:
    case State::kSs3:
      FeedSequence(decoder, b, keys);
      return;
  }
}

}  // namespace

void FeedKeyBytes(KeyDecoder& decoder, const Bytes& bytes, std::deque<KeyString>& keys) {
  for (char c : bytes) FeedByte(decoder, static_cast<std::uint8_t>(c), keys);
}

bool AwaitsKeyTimeout(const KeyDecoder& decoder) {
  return decoder.state != State::kGround && decoder.state != State::kUtf8;
}

void KeyTimeout(KeyDecoder& decoder, std::deque<KeyString>& keys) {
  const bool bare = decoder.parameters.empty() && !decoder.overlong && !decoder.alt;
  switch (decoder.state) {
    case State::kEscape:
      keys.push_back("\x1b");
      break;
    case State::kEscapeEscape:
      EmitExtended(keys, 1);
      break;  // Alt+Esc
    case State::kCsi:
    case State::kSs3:
      if (!bare) break;
      if (decoder.introducer != 0) {
        keys.push_back(KeyString(1, static_cast<char>(decoder.introducer)));
      } else {
        EmitAltChord(keys, decoder.state == State::kCsi ? '[' : 'O');
      }
      break;
    default:
      break;
  }
  if (AwaitsKeyTimeout(decoder)) decoder.state = State::kGround;
}

int EscapeWaitMilliseconds(const char* escdelay) {
  constexpr int kDefault = 100, kLongest = 10'000;
  if (escdelay == nullptr || *escdelay == '\0') return kDefault;
  long value = 0;
  for (const char* p = escdelay; *p; ++p) {
    if (*p < '0' || *p > '9') return kDefault;
    value = std::min<long>(value * 10 + (*p - '0'), kLongest);
  }
  return static_cast<int>(value);
}

bool KeyOfInputByte(InputByteKeys& state, char byte, KeyString& key) {
  const bool afterReturn = std::exchange(state.afterReturn, byte == '\r');
  if (byte == '\n') {
    if (afterReturn) return false;
    byte = '\r';
  }
  key.assign(1, byte);
  return true;
}
