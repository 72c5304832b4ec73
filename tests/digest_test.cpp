#include "io/digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/bytes.h"

namespace {

// The digest of a line read twice is the same however the reads cut its bytes (across
// every offset of a block of the digest) and however many of a run of bytes 0 are kept;
// a byte changed, added or gone changes it.
TEST(LineDigest, TheSameHoweverTheBytesAreCut) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Bytes line(static_cast<std::size_t>(rng() % 300), 'a');
    for (char& c : line) c = static_cast<char>(rng() % 4 == 0 ? 0 : 1 + rng() % 255);
    Bytes kept;  // with each run of bytes 0 as one
    for (char c : line) {
      if (c != 0 || kept.empty() || kept.back() != 0) kept.push_back(c);
    }
    const auto digestOf = [](const Bytes& bytes, std::mt19937* cuts) {
      LineDigest digest;
      for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t step = cuts ? std::min<std::size_t>(1 + (*cuts)() % 70, bytes.size() - at) : bytes.size();
        AddToDigest(digest, reinterpret_cast<const unsigned char*>(bytes.data()) + at, step);
        at += step;
      }
      return DigestValue(digest);
    };
    const std::uint64_t whole = digestOf(line, nullptr);
    EXPECT_EQ(digestOf(line, &rng), whole);
    EXPECT_EQ(digestOf(kept, &rng), whole);
    Bytes other = line;
    other.push_back('x');
    EXPECT_NE(digestOf(other, nullptr), whole);
    if (!line.empty()) {
      other = line;
      other[rng() % other.size()] ^= 0x40;
      EXPECT_NE(digestOf(other, &rng), whole);
      EXPECT_NE(digestOf(line.substr(1), nullptr) == whole, line[0] != 0);
    }
  }
}

}  // namespace
