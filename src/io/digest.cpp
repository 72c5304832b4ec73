/*
 * Hashes a line piece by piece: AddToDigest drops zero bytes and feeds full 32-byte blocks to the
 * lanes, keeping a shorter rest in `pending` for the next call. DigestValue then folds rest, lanes
 * and length into one number.
 */
#include "io/digest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The next eight bytes as a number, the first the lowest, on any machine.
std::uint64_t LoadWord(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Each step is reversible (the multiplier is odd), so from equal lanes two different words never
// give equal results.
void MixWord(std::uint64_t& lane, std::uint64_t word) { lane = std::rotl(lane ^ word, 29) * 0x9E3779B97F4A7C15ull; }

// Mixes the 32 bytes at `block` into the lanes.
void MixBlock(LineDigest& digest, const unsigned char* block) {
  for (int k = 0; k < 4; ++k) MixWord(digest.lanes[k], LoadWord(block + 8 * k));
  digest.count += 32;
}

}  // namespace

void AddToDigest(LineDigest& digest, const unsigned char* bytes, std::size_t length) {
  constexpr std::size_t kBlock = sizeof digest.pending;
  const unsigned char* end = bytes + length;
  while (bytes < end) {
    const auto* zero = static_cast<const unsigned char*>(std::memchr(bytes, 0, static_cast<std::size_t>(end - bytes)));
    const unsigned char* runEnd = zero != nullptr ? zero : end;
    // The bytes that wait first, then whole blocks, then the rest waits.
    while (bytes < runEnd) {
      // Only with nothing held: mixing past waiting bytes would change their order and make the
      // hash depend on the cuts.
      if (digest.held == 0 && static_cast<std::size_t>(runEnd - bytes) >= kBlock) {
        MixBlock(digest, bytes);
        bytes += kBlock;
        continue;
      }
      // With 30 held and 10 given, 2 complete the block and the next pass holds 8.
      const std::size_t step = std::min<std::size_t>(kBlock - digest.held, static_cast<std::size_t>(runEnd - bytes));
      std::memcpy(digest.pending + digest.held, bytes, step);
      digest.held += static_cast<unsigned>(step);
      bytes += step;
      if (digest.held == kBlock) {
        MixBlock(digest, digest.pending);
        digest.held = 0;
      }
    }
    bytes = runEnd + (zero != nullptr ? 1 : 0);
  }
}

std::uint64_t DigestValue(const LineDigest& digest) {
  // Padding a copy leaves the caller's digest fit for more bytes.
  LineDigest last = digest;
  std::fill(last.pending + last.held, last.pending + sizeof last.pending, 0);
  MixBlock(last, last.pending);
  // Taken from `digest`, as MixBlock added a full 32 to `last.count`: 40 bytes give 32 + 8.
  std::uint64_t value = digest.count + digest.held;
  for (const std::uint64_t lane : last.lanes) MixWord(value, lane);
  return value;
}
