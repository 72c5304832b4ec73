// The key decoder: bytes read from the terminal in, key presses (KeyString) out. Escape
// sequences of the common terminal families become PC scan codes; typed UTF-8 characters
// become their code page 437 bytes.
#pragma once
#include <cstdint>
#include <deque>

#include "common/bytes.h"
#include "console/platform.h"

struct KeyDecoder {
  bool utf8 = false;  // the terminal sends UTF-8 (the locale is UTF-8)
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxFunction, kUtf8 };
  State state = State::kGround;
  Bytes parameters;   // parameter and intermediate bytes of the sequence being read
  bool overlong = false;   // the sequence outgrew `parameters`: it is dropped at its end
  char32_t character = 0;  // the UTF-8 character being read, and its bytes still due
  int continuationsDue = 0;
  int utf8Length = 0;
};

// Decodes `bytes`; every complete key press is appended to `keys`.
void FeedKeyBytes(KeyDecoder& decoder, const Bytes& bytes, std::deque<KeyString>& keys);

// True while the decoder holds an Esc or the start of a sequence that only the short wait
// can settle (KeyTimeout after about 50 ms without another byte).
bool AwaitsKeyTimeout(const KeyDecoder& decoder);

// No byte came within the short wait: a lone Esc becomes the Esc key; an unfinished
// sequence is dropped.
void KeyTimeout(KeyDecoder& decoder, std::deque<KeyString>& keys);

// How long the decoder waits after an Esc before taking it as the Esc key.
inline constexpr int kEscapeWaitMilliseconds = 50;
