// An open file of the run behind a small interface of the file layer, which keeps its
// descriptor: the input, read on from its start and, where it is a regular file, read
// again from a place; the spool, written and read at places. Tests put a fake of their
// own in its place (a file that fails, ends early or changes at a chosen byte).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// How an open file stands.
struct FileStatus {
  bool regular = false;  // a regular file: it has a size and can be read again from any place
  bool directory = false;
  std::uint64_t size = 0;                  // of a regular file, from place 0 on
  long long seconds = 0, nanoseconds = 0;  // its last modification
  unsigned long long device = 0, inode = 0;
};

// Places count from where the file stood when it was taken over: its start, for a file
// opened by name.
struct OpenFile {
  virtual ~OpenFile() = default;
  // Reads at most `want` bytes at the current place into `into` and moves the place past
  // them: how many, 0 at the file's end, -1 with errno set (EINTR: a signal came first).
  virtual ssize_t Read(void* into, std::size_t want) = 0;
  // Moves the current place to `offset`; false with errno set.
  virtual bool Seek(std::uint64_t offset) = 0;
  // Reads at most `want` bytes at `offset` into `into`, as Read does, the place unmoved.
  virtual ssize_t ReadAt(std::uint64_t offset, void* into, std::size_t want) = 0;
  // Writes at most `count` bytes at `offset`: how many, -1 with errno set.
  virtual ssize_t WriteAt(std::uint64_t offset, const void* bytes, std::size_t count) = 0;
  // Cuts the file to its first `length` bytes; false with errno set.
  virtual bool Cut(std::uint64_t length) = 0;
  // How the file stands now; false with errno set.
  virtual bool Status(FileStatus& status) = 0;
};

// The file open as `fd`, which it owns from then on and closes; its place 0 is where `fd`
// stands.
std::unique_ptr<OpenFile> FileOfDescriptor(int fd);

// A file of no name for bytes the run reads back later (UnnamedFile); `directory` becomes
// where it was made. Null, errno set, when none can be made.
std::unique_ptr<OpenFile> MakeScratchFile(std::string& directory);
