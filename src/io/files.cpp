#include "io/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "common/cp437.h"
#include "common/runstop.h"
#include "common/signals.h"
#include "io/streams.h"

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The first entry of the directory, in byte order, whose name equals `name` by ASCII
// letters without regard to case. False when there is none or the directory cannot be
// listed; `error` then holds the errno of a failed listing (0 when it was listed).
bool FindIgnoringCase(const std::string& directory, const std::string& name, std::string& found, int& error) {
  error = 0;
  DIR* listing = ::opendir(directory.c_str());
  if (!listing) {
    error = errno;
    return false;
  }
  bool any = false;
  while (const dirent* entry = ::readdir(listing)) {
    std::string candidate = entry->d_name;
    if (!SameIgnoringCase(candidate, name)) continue;
    if (!any || candidate < found) found = candidate;
    any = true;
  }
  ::closedir(listing);
  return any;
}

// The components of a path between its slashes (an absolute path starts with an empty one).
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    std::size_t slash = path.find('/', from);
    parts.push_back(path.substr(from, slash == std::string::npos ? slash : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return parts;
}

// The path up to and with its last slash ("" when it has none), and the rest.
std::string DirectoryPart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string LastPart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A pipe holds 64 KiB by default: the line loop reads and writes a chunk at a time, and
// each read or write of a pipe that fills or drains it waits for the other end. A pipe is
// given 1 MiB where the system allows it (never less than it has); nothing changes for
// other files, or where the system refuses.
void WidenPipe(int fd) {
  constexpr int kPipeBytes = 1 << 20;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  if (now >= 0 && now < kPipeBytes) ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Bytes ShownText(const FileName& name) { return LocaleIsUtf8() ? Utf8ToCp437(name.shown) : name.shown; }

FileName NameOf(const Bytes& text) {
  const std::string name = LocaleIsUtf8() ? Cp437ToUtf8(text, false) : text;
  return {name, name};
}

FileName TypedName(const Bytes& text) {
  if (!LocaleIsUtf8()) return {text, UpperCase(text)};
  return {Cp437ToUtf8(text, false), Cp437ToUtf8(UpperCase(text), false)};
}

// Upper-casing touches only the bytes a..z, which never stand inside a UTF-8 sequence.
FileName GivenName(const std::string& bytes) { return {bytes, UpperCase(bytes)}; }

std::string ResolvePath(const Bytes& name) { return ResolvePath(NameOf(name)); }

std::string ResolvePath(const FileName& name) {
  if (name.written.empty() || name.shown.empty()) RunError("Bad file name or number");
  for (char c : name.written) {
    if (c == '*' || c == '?' || c == 0) RunError("Bad file name", ShownText(name));
  }
  // An existing file is found under the whole name as written or as shown without
  // listing a directory, so a directory that may not be read hides nothing.
  for (const std::string* spelling : {&name.written, &name.shown}) {
    struct stat info {};
    if (::lstat(spelling->c_str(), &info) == 0) return *spelling;
    if (errno == ENAMETOOLONG) RunError("Bad file name", ShownText(name), std::strerror(errno));
    // Not ours to decide here (for example no search right): the open reports it.
    if (errno != ENOENT && errno != ENOTDIR) return *spelling;
  }

  const std::vector<std::string> shownParts = Components(name.shown);
  std::vector<std::string> writtenParts = Components(name.written);
  if (writtenParts.size() != shownParts.size()) writtenParts = shownParts;

  // `resolved` is the path so far; `directory` the directory that holds the next part.
  std::string resolved;
  bool resolving = true;  // false once a part cannot be looked up: the rest stays as shown
  for (std::size_t i = 0; i < shownParts.size(); ++i) {
    const std::string& part = shownParts[i];
    const bool last = i + 1 == shownParts.size();
    const std::string directory = i == 0 ? "." : resolved.empty() ? "/" : resolved;
    if (i > 0) resolved += '/';
    if (!resolving || part.empty() || part == "." || part == "..") {
      resolved += part;
      continue;
    }
    bool found = false;
    const std::string* spellings[] = {&writtenParts[i], &part};
    for (const std::string* spelling : spellings) {
      if (spelling == &part && part == writtenParts[i]) break;
      const std::string exact = resolved + *spelling;
      struct stat info {};
      if (::fstatat(AT_FDCWD, exact.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        resolved = exact;
        found = true;
        break;
      }
      if (errno == ENOTDIR) RunError("Path not found", ShownText(name));
      if (errno == ENAMETOOLONG) RunError("Bad file name", ShownText(name), std::strerror(errno));
      if (errno != ENOENT) {
        resolved = exact;
        resolving = false;
        found = true;
        break;
      }
    }
    if (found) continue;
    std::string match;
    int error = 0;
    if (FindIgnoringCase(directory, part, match, error)) {
      resolved += match;
      continue;
    }
    // The directory itself missing, or a directory part that matches nothing.
    if (error == ENOENT || error == ENOTDIR || (error == 0 && !last)) {
      RunError("Path not found", ShownText(name));
    }
    // A final part that does not exist takes its shown spelling; a directory that cannot
    // be listed is left to the open to report.
    resolved += part;
    if (error != 0) resolving = false;
  }
  return resolved;
}

bool FileHasData(const Bytes& name) { return FileHasData(NameOf(name)); }

bool FileHasData(const FileName& name) {
  const std::string path = ResolvePath(name);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    FileError(errno, ShownText(name));
  }
  if (S_ISDIR(info.st_mode)) FileError(EISDIR, ShownText(name));
  // The size of a block device is not in its status: it is taken to hold data, so that it
  // is never written over without the question.
  if (S_ISBLK(info.st_mode)) return true;
  return info.st_size > 0;
}

const char* FileMessage(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
      return "File not found";
    case ENOTDIR:
      return "Path not found";
    case ENAMETOOLONG:
    case EILSEQ:
      return "Bad file name";
    case ETXTBSY:
    case EBUSY:
      return "Permission denied";
    case EMFILE:
    case ENFILE:
    case ENOSPC:
    case EDQUOT:
      return "Too many files";
    case EFBIG:
      return "Disk full";
    case ENOMEM:
      return "Out of memory";
    default:  // EACCES, EPERM, EISDIR, EROFS, ELOOP, ENXIO, EIO and the rest
      return "Path/File access error";
  }
}

void FileError(int errnoValue, const Bytes& name, std::source_location where) {
  RunError(FileMessage(errnoValue), name, std::strerror(errnoValue), where);
}

std::string TemporaryName(const std::string& path, const std::string& suffix) {
  constexpr std::size_t kLongestName = NAME_MAX;
  const std::string tag = ".scrivlet-" + suffix;
  std::string base = LastPart(path);
  if (1 + base.size() + tag.size() > kLongestName) base.resize(kLongestName - 1 - tag.size());
  return DirectoryPart(path) + "." + base + tag;
}

LineReader OpenReader(const Bytes& name) { return OpenReader(NameOf(name)); }

LineReader OpenReader(const FileName& name) { return OpenReaderAt(ResolvePath(name), ShownText(name)); }

namespace {

// A reader on the open file `fd`: not a directory, known by its device and inode.
LineReader ReaderOnOpen(int fd, const Bytes& said) {
  WidenPipe(fd);
  LineReader reader = ReaderOn(FileOfDescriptor(fd));
  FileStatus status;
  if (!reader.file->Status(status)) FileError(errno, said);
  if (status.directory) FileError(EISDIR, said);
  reader.device = status.device;
  reader.inode = status.inode;
  return reader;
}

// A duplicate of `fd` that the stream may close, kept above the standard descriptors.
int Duplicate(int fd, const Bytes& said) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) FileError(errno, said);
  return copy;
}

}  // namespace

LineReader OpenReaderAt(const std::string& path, const Bytes& said) {
  int fd;
  // The open of a FIFO waits for a writer: a stop signal ends the wait.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == EINTR) CheckStopSignal();
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT && ::access(DirectoryOf(path).c_str(), F_OK) != 0) {
      RunError("Path not found", said);
    }
    FileError(errno, said);
  }
  return ReaderOnOpen(fd, said);
}

LineReader ReaderOn(int fd, const Bytes& said) { return ReaderOnOpen(Duplicate(fd, said), said); }

namespace {

// Whether `info` describes the file open as `input`: the same device and inode; or, for an
// alias that shows the file under another device (an overlay mount shows its lower files
// so), a regular file with the same inode, size and modification time to the nanosecond.
bool IsInput(const struct stat& info, const LineReader* input) {
  if (!input || !input->file) return false;
  if (static_cast<unsigned long long>(info.st_dev) == input->device &&
      static_cast<unsigned long long>(info.st_ino) == input->inode) {
    return true;
  }
  FileStatus open;
  if (!input->file->Status(open) || !open.regular || !S_ISREG(info.st_mode)) return false;
  return static_cast<unsigned long long>(info.st_ino) == open.inode &&
         static_cast<std::uint64_t>(info.st_size) == open.size && info.st_mtim.tv_sec == open.seconds &&
         info.st_mtim.tv_nsec == open.nanoseconds;
}

// The file that `path` names once the symbolic links of its last component are followed;
// the path itself when that is no link. A relative link target counts from the link's
// directory.
std::string FollowLinks(std::string path, const Bytes& said) {
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (hops == 40) FileError(ELOOP, said);
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) FileError(errno, said);
    if (static_cast<std::size_t>(length) >= target.size()) continue;  // it changed meanwhile
    target.resize(static_cast<std::size_t>(length));
    path = !target.empty() && target[0] == '/' ? target : DirectoryPart(path) + target;
  }
}

// Six letters or digits, different for each call.
std::string RandomSuffix() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  unsigned char noise[6] = {};
  if (::getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
    std::uint64_t mix = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull +
                        static_cast<std::uint64_t>(std::time(nullptr)) + ++counter * 0xBF58476D1CE4E5B9ull;
    for (unsigned char& b : noise) b = static_cast<unsigned char>(mix >>= 8);
  }
  std::string suffix;
  for (unsigned char b : noise) suffix.push_back(kLetters[b % (sizeof kLetters - 1)]);
  return suffix;
}

// Creates a new file beside `path`, opened for `access`, and sets `name` to it; -1 (errno
// set) when none can be made.
int CreateTemporary(const std::string& path, mode_t mode, std::string& name, int access = O_WRONLY) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryName(path, RandomSuffix());
    int fd;
    do {
      fd = ::open(name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// True when the file `info` at `path` is mounted over its name (a file bound onto another),
// so that nothing can be renamed over it.
bool MountedOverItsName(const std::string& path, const struct stat& info) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &status) == 0 &&
      (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Without that attribute: a file of another device than its directory.
  struct stat directory {};
  const std::string holder = DirectoryPart(path);
  return ::stat(holder.empty() ? "." : holder.c_str(), &directory) != 0 || directory.st_dev != info.st_dev;
}

// Gives the new file the owner, group and permission bits of the old one; false when
// the owner or group cannot be kept.
bool TakeOwnerAndMode(int fd, const struct stat& old) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return false;
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// The names of the extended attributes of the file at `path` (or open as `fd` when `path`
// is null), one after another each ended by a byte 0. False when they cannot be listed; a
// file system without attributes has none.
bool AttributeNames(const char* path, int fd, std::string& names) {
  for (;;) {
    const ssize_t size = path != nullptr ? ::listxattr(path, nullptr, 0) : ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names.clear();
      return errno == ENOTSUP;
    }
    names.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0         ? 0
                        : path != nullptr ? ::listxattr(path, names.data(), names.size())
                                          : ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: more came meanwhile
  }
}

// Whether an attribute is one the system sets for each file itself (a security label),
// which a new file has of its own.
bool SystemsOwn(const std::string& name) { return name.rfind("security.", 0) == 0; }

// Gives the new file `fd` the extended attributes of the old file at `path`, its ACLs
// among them (after its mode: an ACL holds the group bits), and takes away those it got
// that the old one lacks (a directory's default ACL). False when one cannot be kept.
bool TakeAttributes(int fd, const std::string& path) {
  std::string oldNames, newNames;
  if (!AttributeNames(path.c_str(), -1, oldNames) || !AttributeNames(nullptr, fd, newNames)) return false;
  std::vector<std::string> kept;
  for (std::size_t at = 0; at < oldNames.size(); at = oldNames.find('\0', at) + 1) {
    const std::string name = oldNames.c_str() + at;
    if (SystemsOwn(name)) continue;
    kept.push_back(name);
    std::string value;
    for (;;) {
      const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
      if (size < 0) return errno == ENODATA;  // gone meanwhile
      value.assign(static_cast<std::size_t>(size), '\0');
      const ssize_t got = size == 0 ? 0 : ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno != ERANGE) return errno == ENODATA;
    }
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  for (std::size_t at = 0; at < newNames.size(); at = newNames.find('\0', at) + 1) {
    const std::string name = newNames.c_str() + at;
    if (SystemsOwn(name) || std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return false;
  }
  return true;
}

// The output written in place: opened (created when missing) and, for a regular file,
// emptied once it is known not to be the input.
LineWriter OpenDirectly(const std::string& path, const LineReader* input, const Bytes& said) {
  LineWriter writer;
  // The open of a FIFO waits for a reader: a stop signal ends the wait.
  do {
    writer.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (writer.fd < 0 && errno == EINTR) CheckStopSignal();
  } while (writer.fd < 0 && errno == EINTR);
  if (writer.fd < 0) {
    if (errno == ENOENT) RunError("Path not found", said);
    FileError(errno, said);
  }
  struct stat info {};
  if (::fstat(writer.fd, &info) != 0) FileError(errno, said);
  if (IsInput(info, input)) RunError("File already open", said);
  WidenPipe(writer.fd);
  if (S_ISREG(info.st_mode)) {
    int result;
    do {
      result = ::ftruncate(writer.fd, 0);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EINVAL) FileError(errno, said);
  }
  writer.path = path;
  return writer;
}

void GiveBuffer(LineWriter& writer) {
  try {
    writer.buffer.resize(kStreamBlock);
  } catch (const std::bad_alloc&) {
    RunError("Out of memory");
  }
}

}  // namespace

LineWriter CreateWriter(const Bytes& name, const LineReader* input) { return CreateWriter(NameOf(name), input); }

LineWriter CreateWriter(const FileName& name, const LineReader* input) {
  return CreateWriterAt(ResolvePath(name), ShownText(name), input);
}

LineWriter CreateWriterAt(const std::string& path, const Bytes& said, const LineReader* input) {
  // Looked at before anything is opened, so that a write-protected input is still told
  // apart from an output that cannot be opened, and nothing is touched for the input.
  struct stat before {};
  const bool seen = ::stat(path.c_str(), &before) == 0;
  if (seen && IsInput(before, input)) RunError("File already open", said);
  auto direct = [&] {
    LineWriter writer = OpenDirectly(path, input, said);
    writer.name = said;
    GiveBuffer(writer);
    return writer;
  };
  // Devices, FIFOs, and the pipes and sockets that /dev/fd names lead to, are written as
  // they are.
  if (seen && !S_ISREG(before.st_mode)) return direct();

  const std::string target = FollowLinks(path, said);
  struct stat old {};
  const bool exists = ::lstat(target.c_str(), &old) == 0;
  // So is a file whose links lead elsewhere than the open goes (a deleted file named in
  // /proc), and anything the open alone can judge.
  const bool elsewhere = seen && (!exists || old.st_dev != before.st_dev || old.st_ino != before.st_ino);
  if (elsewhere || (exists && !S_ISREG(old.st_mode)) || (!exists && errno != ENOENT) || LastPart(target).empty()) {
    return direct();
  }
  if (exists) {
    // Only a file that could be written in place is replaced.
    int probe;
    do {
      probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (probe < 0 && errno == EINTR);
    if (probe < 0) FileError(errno, said);
    const int status = ::fstat(probe, &old);
    ::close(probe);
    if (status != 0) FileError(errno, said);
    if (IsInput(old, input)) RunError("File already open", said);
    if (!S_ISREG(old.st_mode)) return direct();
    if (MountedOverItsName(target, old)) return direct();
  }

  LineWriter writer;
  writer.path = target;
  writer.name = said;
  writer.fd = CreateTemporary(target, exists ? 0600 : 0666, writer.temporary);
  if (writer.fd < 0) {
    writer.temporary.clear();
    // A directory that takes no new file: an existing file is still written in place.
    if (exists && (errno == EACCES || errno == EPERM)) return direct();
    if (errno == ENOENT) RunError("Path not found", said);
    FileError(errno, said);
  }
  if (exists && (!TakeOwnerAndMode(writer.fd, old) || !TakeAttributes(writer.fd, target))) {
    // A file of another owner, or with an attribute the new file cannot take, is written in
    // place, so that it keeps them.
    ::unlink(writer.temporary.c_str());
    writer.temporary.clear();
    return direct();
  }
  GiveBuffer(writer);
  return writer;
}

LineWriter WriterOn(int fd, const Bytes& said) {
  LineWriter writer;
  writer.fd = Duplicate(fd, said);
  WidenPipe(writer.fd);
  writer.name = said;
  writer.inOrder = true;
  GiveBuffer(writer);
  return writer;
}

UnnamedFile::~UnnamedFile() {
  if (fd >= 0) ::close(fd);
}

bool UnnamedFile::Open() {
  if (fd >= 0) return true;
  std::vector<std::string> places;
  if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0') places.emplace_back(dir);
  places.emplace_back("/tmp");
  int error = ENOENT;
  for (const std::string& dir : places) {
    do {
      fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      directory = dir;
      return true;
    }
    // A file system without files of no name: a named one, gone from its directory at once.
    std::string name;
    fd = CreateTemporary(dir + "/spool", 0600, name, O_RDWR);
    if (fd >= 0) {
      ::unlink(name.c_str());
      directory = dir;
      return true;
    }
    error = errno;
  }
  errno = error;
  return false;
}
