// Arbitrary bytes from the terminal, in arbitrary pieces with or without the short wait in
// between, through the key decoder: never more key presses than bytes, every one a valid
// KeyString, and the decoder never stuck (after a wait, plain keys come through again).
#include <fuzzer/FuzzedDataProvider.h>

#include <deque>

#include "console/keydecoder.h"
#include "fuzz_common.h"

namespace {

void CheckKey(const KeyString& key) {
  if (key.size() == 1) {
    FUZZ_CHECK(key[0] != '\0');
  } else {
    FUZZ_CHECK(key.size() == 2 && key[0] == '\0' && key[1] != '\0');
  }
}

// The short wait passes; afterwards the decoder holds nothing that waits for it.
void Wait(KeyDecoder& decoder, std::deque<KeyString>& keys) {
  if (!AwaitsKeyTimeout(decoder)) return;
  KeyTimeout(decoder, keys);
  FUZZ_CHECK(!AwaitsKeyTimeout(decoder));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  KeyDecoder decoder;
  decoder.utf8 = in.ConsumeBool();
  std::deque<KeyString> keys;
  std::size_t bytes = 0;
  while (in.remaining_bytes() > 0) {
    const bool wait = in.ConsumeBool();
    const Bytes piece = in.ConsumeRandomLengthString(32);
    FeedKeyBytes(decoder, piece, keys);
    bytes += piece.size();
    if (wait) Wait(decoder, keys);
    FUZZ_CHECK(keys.size() <= bytes);
  }
  Wait(decoder, keys);
  FUZZ_CHECK(keys.size() <= bytes);
  for (const KeyString& key : keys) CheckKey(key);

  // Enter keys typed after whatever came: within a few of them one comes through.
  keys.clear();
  for (int i = 0; i < 8 && keys.empty(); ++i) {
    FeedKeyBytes(decoder, "\r", keys);
    Wait(decoder, keys);
  }
  FUZZ_CHECK(!keys.empty() && keys.back() == "\r");
  return 0;
}
