// Key input: KeyString and KeyCode, polling and waiting.
#pragma once
#include <cstdint>

#include "console/console.h"

// The next key press, or the empty KeyString when none is waiting. Ends the run
// (EndRun with status 1) when redirected input has run out.
KeyString PollKey(Console& console);

// 0 for no key, the character code for an ordinary key, minus the scan code for an
// extended key.
std::int16_t KeyCodeOf(const KeyString& keyString);

// Waits for one key press (blocking, without spinning) and returns its KeyCode.
std::int16_t WaitKey(Console& console);

// Waits for one key press and returns its character byte; 0 for an extended key.
std::uint8_t ReadKeyByte(Console& console);

// Discards every key already typed. Redirected input has no keys typed ahead: its bytes
// are answers in order, so nothing is taken from it.
void DiscardTypedKeys(Console& console);
