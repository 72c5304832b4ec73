/*
 * Carries out reads, writes, cuts and status queries as system calls on one descriptor, which the
 * object owns and closes when destroyed. Offsets from callers are shifted by the place where the
 * descriptor stood at takeover. Read and Seek work on the descriptor's own position, while ReadAt
 * and WriteAt leave it unmoved.
 */
#include "io/openfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "io/files.h"

namespace {

// A file of the system, by its descriptor.
struct DescriptorFile final : OpenFile {
  int fd;
  off_t origin;  // where the file stood when it was taken over (0 for a pipe)
  // fd must stay declared before origin, whose initializer reads it. On a pipe lseek gives -1,
  // which the max turns into 0.
  explicit DescriptorFile(int descriptor) : fd(descriptor), origin(std::max<off_t>(::lseek(fd, 0, SEEK_CUR), 0)) {}
  ~DescriptorFile() override { ::close(fd); }
  DescriptorFile(const DescriptorFile&) = delete;
  DescriptorFile& operator=(const DescriptorFile&) = delete;

  ssize_t Read(void* into, std::size_t want) override { return ::read(fd, into, want); }
  bool Seek(std::uint64_t offset) override { return ::lseek(fd, origin + static_cast<off_t>(offset), SEEK_SET) >= 0; }
  ssize_t ReadAt(std::uint64_t offset, void* into, std::size_t want) override {
    return ::pread(fd, into, want, origin + static_cast<off_t>(offset));
  }
  ssize_t WriteAt(std::uint64_t offset, const void* bytes, std::size_t count) override {
    return ::pwrite(fd, bytes, count, origin + static_cast<off_t>(offset));
  }
  bool Cut(std::uint64_t length) override {
    int result;
    // A signal is retried here, whereas Read, ReadAt and WriteAt leave EINTR to the caller.
    do {
      result = ::ftruncate(fd, origin + static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
  }
  bool Status(FileStatus& status) override {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    status.regular = S_ISREG(info.st_mode);
    status.directory = S_ISDIR(info.st_mode);
    // With origin 100, a file of 250 bytes reports 150; one now shorter than origin reports 0, not
    // a wrapped unsigned value.
    status.size = info.st_size > origin ? static_cast<std::uint64_t>(info.st_size - origin) : 0;
    status.seconds = static_cast<long long>(info.st_mtim.tv_sec);
    status.nanoseconds = static_cast<long long>(info.st_mtim.tv_nsec);
    status.device = static_cast<unsigned long long>(info.st_dev);
    status.inode = static_cast<unsigned long long>(info.st_ino);
    return true;
  }
};

}  // namespace

std::unique_ptr<OpenFile> FileOfDescriptor(int fd) { return std::make_unique<DescriptorFile>(fd); }

std::unique_ptr<OpenFile> MakeScratchFile(std::string& directory) {
  UnnamedFile scratch;
  if (!scratch.Open()) return nullptr;
  directory = scratch.directory;
  // Taking the descriptor out of scratch leaves the returned file its only owner.
  return FileOfDescriptor(std::exchange(scratch.fd, -1));
}
