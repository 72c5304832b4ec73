#include "console/keys.h"

#include "common/runstop.h"
#include "common/signals.h"

namespace {

// The end of a run whose redirected keys have run out, saying where the dialogue was.
[[noreturn]] void KeysRanOut(const Console& console) {
  Bytes what = "standard input ended";
  if (!console.waitingAt.empty()) what += " at " + console.waitingAt;
  EndRun(1, what);
}

// The next key press, waiting for it; ends the run when the key source has run out. A
// stop signal that arrives during the wait ends the run as well.
KeyString NextKeyWaiting(Console& console) {
  KeyString keyString;
  do {
    CheckStopSignal();
    if (!console.platform->NextKey(true, keyString)) KeysRanOut(console);
    CheckStopSignal();
  } while (keyString.empty());
  return keyString;
}

}  // namespace

KeyString PollKey(Console& console) {
  KeyString keyString;
  if (!console.platform->NextKey(false, keyString)) KeysRanOut(console);
  return keyString;
}

std::int16_t KeyCodeOf(const KeyString& keyString) {
  if (keyString.empty()) return 0;
  const auto first = static_cast<std::uint8_t>(keyString.front());
  if (first != 0) return first;
  return static_cast<std::int16_t>(-static_cast<std::uint8_t>(keyString.back()));
}

std::int16_t WaitKey(Console& console) {
  ShowScreen(console);
  return KeyCodeOf(NextKeyWaiting(console));
}

std::uint8_t ReadKeyByte(Console& console) {
  ShowScreen(console);
  return static_cast<std::uint8_t>(NextKeyWaiting(console).front());
}

void DiscardTypedKeys(Console& console) {
  if (!console.platform->StdinIsConsole()) return;
  while (!PollKey(console).empty()) {
  }
}
