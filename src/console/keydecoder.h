// The key decoder: bytes read from the terminal in, key presses (KeyString) out. Escape
// sequences of the common terminal families become PC scan codes (also in their 8-bit
// forms, CSI 9Bh and SS3 8Fh, on a locale that is not UTF-8); an Esc with a byte right
// behind it is an Alt chord, the extended key with the PC's Alt scan code; typed UTF-8
// characters become their code page 437 bytes.
#pragma once
#include <cstdint>
#include <deque>

#include "common/bytes.h"
#include "console/platform.h"

struct KeyDecoder {
  bool utf8 = false;     // the terminal sends UTF-8 (the locale is UTF-8)
  int escapeWait = 100;  // milliseconds after an Esc before it counts as the Esc key
  enum class State { kGround, kEscape, kEscapeEscape, kCsi, kSs3, kLinuxFunction, kUtf8 };
  State state = State::kGround;
  Bytes parameters;             // parameter and intermediate bytes of the sequence being read
  bool overlong = false;        // the sequence outgrew `parameters`: it is dropped at its end
  bool alt = false;             // an Esc came before the sequence or character: Alt with the key
  std::uint8_t introducer = 0;  // the 8-bit CSI or SS3 byte that began the sequence, or 0
  char32_t character = 0;       // the UTF-8 character being read, and its bytes still due
  int continuationsDue = 0;
  int utf8Length = 0;
};

// Decodes `bytes`; every complete key press is appended to `keys`.
void FeedKeyBytes(KeyDecoder& decoder, const Bytes& bytes, std::deque<KeyString>& keys);

// True while the decoder holds an Esc or the start of a sequence that only the short wait
// can settle (KeyTimeout after `escapeWait` milliseconds without another byte).
bool AwaitsKeyTimeout(const KeyDecoder& decoder);

// No byte came within the short wait: a lone Esc becomes the Esc key, Esc Esc Alt+Esc,
// Esc [ and Esc O Alt+[ and Alt+O, a lone 8-bit CSI or SS3 byte that byte; any other
// unfinished sequence is dropped.
void KeyTimeout(KeyDecoder& decoder, std::deque<KeyString>& keys);

// The wait after an Esc from the value of ESCDELAY (milliseconds, as curses programs take
// it): 100 when it is unset or not a number, at most 10,000.
int EscapeWaitMilliseconds(const char* escdelay);

// Redirected standard input, whose lines `echo` and here-documents end in LF: each byte is
// one ordinary key, except that an LF is Enter and a CR LF one Enter.
struct InputByteKeys {
  bool afterReturn = false;  // the byte before was a CR
};

// The key of one byte of redirected input into `key`; false when the byte gives none (the
// LF of a CR LF).
bool KeyOfInputByte(InputByteKeys& state, char byte, KeyString& key);
