// A hash of a line's bytes given in pieces, for telling whether a line read twice gave the
// same bytes both times.
#pragma once
#include <cstddef>
#include <cstdint>

// A hash of bytes given in pieces, the same however they are cut, bytes 0 left out (a line
// holds none, and how many of a run are kept depends on where the reads cut it). Blocks of
// 32 bytes are mixed into four lanes, one word each, which the processor mixes side by side.
struct LineDigest {
  std::uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  unsigned char pending[32] = {};  // the last bytes given, not yet mixed in: `held` of them
  unsigned held = 0;
  std::uint64_t count = 0;  // the bytes mixed in
};
void AddToDigest(LineDigest& digest, const unsigned char* bytes, std::size_t length);
std::uint64_t DigestValue(const LineDigest& digest);
