// An open file of a test's own making, for a reader or a spool: its bytes in memory, a
// regular file or a pipe, one that fails at a chosen byte, or that changes (is cut short,
// overwritten) once the reads reach a chosen byte.
#pragma once
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "io/openfile.h"

struct FakeFile final : OpenFile {
  std::string bytes;
  bool regular = true;                 // false: a pipe, which is read once, in order
  std::uint64_t failAt = UINT64_MAX;   // a read that would reach past this byte stops there; one at it fails
  std::uint64_t room = UINT64_MAX;     // writes put no byte at or past this place (a full disk)
  std::size_t mostPerRead = SIZE_MAX;  // a read gives at most this many bytes
  std::uint64_t place = 0;             // where the next Read begins
  std::uint64_t reached = 0;           // the furthest byte any read reached
  long long modified = 0;              // the modification time, in nanoseconds
  // Once a read reaches the byte changeAt, `change` runs, once.
  std::uint64_t changeAt = UINT64_MAX;
  std::function<void(FakeFile&)> change;

  FakeFile() = default;
  FakeFile(std::string contents, bool isRegular) : bytes(std::move(contents)), regular(isRegular) {}

  ssize_t Read(void* into, std::size_t want) override {
    const ssize_t got = Take(place, into, want);
    if (got > 0) place += static_cast<std::uint64_t>(got);
    return got;
  }
  bool Seek(std::uint64_t offset) override {
    if (!regular) {
      Fail(ESPIPE);
      return false;
    }
    place = offset;
    return true;
  }
  ssize_t ReadAt(std::uint64_t offset, void* into, std::size_t want) override {
    if (!regular) return Fail(ESPIPE);
    return Take(offset, into, want);
  }
  ssize_t WriteAt(std::uint64_t offset, const void* from, std::size_t count) override {
    if (offset >= room) return Fail(ENOSPC);
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, room - offset));
    if (bytes.size() < offset + count) bytes.resize(static_cast<std::size_t>(offset + count), '\0');
    std::memcpy(bytes.data() + offset, from, count);
    ++modified;
    return static_cast<ssize_t>(count);
  }
  bool Cut(std::uint64_t length) override {
    if (length < bytes.size()) bytes.resize(static_cast<std::size_t>(length));
    ++modified;
    return true;
  }
  bool Status(FileStatus& status) override {
    status = {};
    status.regular = regular;
    status.size = regular ? bytes.size() : 0;
    status.seconds = modified / 1000000000;
    status.nanoseconds = modified % 1000000000;
    return true;
  }

 private:
  static ssize_t Fail(int error) {
    errno = error;
    return -1;
  }
  // The bytes at `offset`, as far as they go and no further than failAt.
  ssize_t Take(std::uint64_t offset, void* into, std::size_t want) {
    if (offset >= failAt) return Fail(EIO);
    const std::uint64_t end = std::min<std::uint64_t>({offset + std::min(want, mostPerRead), bytes.size(), failAt});
    const std::size_t count = offset < end ? static_cast<std::size_t>(end - offset) : 0;
    if (count > 0) std::memcpy(into, bytes.data() + offset, count);
    reached = std::max(reached, offset + count);
    if (change && reached >= changeAt) std::exchange(change, nullptr)(*this);
    return static_cast<ssize_t>(count);
  }
};

// A fake file for a reader or a spool, and the pointer to it that the test keeps.
inline std::pair<std::unique_ptr<OpenFile>, FakeFile*> MakeFakeFile(std::string bytes, bool regular = true) {
  auto file = std::make_unique<FakeFile>(std::move(bytes), regular);
  FakeFile* kept = file.get();
  return {std::move(file), kept};
}
