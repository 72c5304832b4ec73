#include "io/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
bool FindIgnoringCase(const std::string& directory, const std::string& name,
                      std::string& found, int& error) {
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

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string ResolvePath(const Bytes& name) {
  if (name.empty()) RunError("Bad file name or number");
  for (char c : name) {
    if (c == '*' || c == '?' || c == 0) RunError("Bad file name", name);
  }
  const std::string path = LocaleIsUtf8() ? Cp437ToUtf8(name, false) : name;

  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    std::size_t slash = path.find('/', from);
    parts.push_back(path.substr(from, slash == std::string::npos ? slash : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }

  // `resolved` is the path so far; `directory` the directory that holds the next part.
  std::string resolved;
  bool resolving = true;  // false once a part cannot be looked up: the rest stays as given
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    const std::string directory = i == 0 ? "." : resolved.empty() ? "/" : resolved;
    if (i > 0) resolved += '/';
    if (!resolving || part.empty() || part == "." || part == "..") {
      resolved += part;
      continue;
    }
    const std::string exact = resolved + part;
    struct stat info {};
    if (::fstatat(AT_FDCWD, exact.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      resolved = exact;
      continue;
    }
    if (errno == ENOTDIR) RunError("Path not found", name);
    if (errno == ENAMETOOLONG) RunError("Bad file name", name, std::strerror(errno));
    if (errno != ENOENT) {
      // Not ours to decide here (for example no search right): the open reports it.
      resolved = exact;
      resolving = false;
      continue;
    }
    std::string found;
    int error = 0;
    if (FindIgnoringCase(directory, part, found, error)) {
      resolved += found;
      continue;
    }
    // The directory itself missing, or a directory part that matches nothing.
    if (error == ENOENT || error == ENOTDIR || (error == 0 && !last)) {
      RunError("Path not found", name);
    }
    // A final part that does not exist keeps its name; a directory that cannot be listed
    // is left to the open to report.
    resolved = exact;
    if (error != 0) resolving = false;
  }
  return resolved;
}

bool FileHasData(const Bytes& name) {
  const std::string path = ResolvePath(name);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    FileError(errno, name);
  }
  if (S_ISDIR(info.st_mode)) FileError(EISDIR, name);
  return info.st_size > 0;
}

void FileError(int errnoValue, const Bytes& name, std::source_location where) {
  const char* message = "Path/File access error";
  switch (errnoValue) {
    case ENOENT:
      message = "File not found";
      break;
    case ENOTDIR:
      message = "Path not found";
      break;
    case ENAMETOOLONG:
    case EILSEQ:
      message = "Bad file name";
      break;
    case ETXTBSY:
    case EBUSY:
      message = "Permission denied";
      break;
    case EMFILE:
    case ENFILE:
    case ENOSPC:
    case EDQUOT:
      message = "Too many files";
      break;
    case EFBIG:
      message = "Disk full";
      break;
    case ENOMEM:
      message = "Out of memory";
      break;
    default:  // EACCES, EPERM, EISDIR, EROFS, ELOOP, ENXIO, EIO and the rest
      break;
  }
  RunError(message, name, std::strerror(errnoValue), where);
}

LineReader OpenReader(const Bytes& name) {
  const std::string path = ResolvePath(name);
  LineReader reader;
  // The open of a FIFO waits for a writer: a stop signal ends the wait.
  do {
    reader.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader.fd < 0 && errno == EINTR) CheckStopSignal();
  } while (reader.fd < 0 && errno == EINTR);
  if (reader.fd < 0) {
    if (errno == ENOENT && ::access(DirectoryOf(path).c_str(), F_OK) != 0) {
      RunError("Path not found", name);
    }
    FileError(errno, name);
  }
  struct stat info {};
  if (::fstat(reader.fd, &info) != 0) FileError(errno, name);
  if (S_ISDIR(info.st_mode)) FileError(EISDIR, name);
  reader.device = static_cast<unsigned long long>(info.st_dev);
  reader.inode = static_cast<unsigned long long>(info.st_ino);
  try {
    reader.buffer.resize(kStreamBlock);
  } catch (const std::bad_alloc&) {
    RunError("Out of memory");
  }
  return reader;
}

LineWriter CreateWriter(const Bytes& name, const LineReader* input) {
  const std::string path = ResolvePath(name);
  auto isInput = [input](const struct stat& info) {
    return input && input->fd >= 0 &&
           static_cast<unsigned long long>(info.st_dev) == input->device &&
           static_cast<unsigned long long>(info.st_ino) == input->inode;
  };
  // Looked at before the open as well, so that a write-protected input is still told
  // apart from an output that cannot be opened.
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0 && isInput(before)) RunError("File already open", name);

  LineWriter writer;
  // The open of a FIFO waits for a reader: a stop signal ends the wait.
  do {
    writer.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (writer.fd < 0 && errno == EINTR) CheckStopSignal();
  } while (writer.fd < 0 && errno == EINTR);
  if (writer.fd < 0) {
    if (errno == ENOENT) RunError("Path not found", name);
    FileError(errno, name);
  }
  // The old content goes only once the file is known not to be the input.
  struct stat info {};
  if (::fstat(writer.fd, &info) != 0) FileError(errno, name);
  if (isInput(info)) RunError("File already open", name);
  if (S_ISREG(info.st_mode)) {
    int result;
    do {
      result = ::ftruncate(writer.fd, 0);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EINVAL) FileError(errno, name);
  }
  try {
    writer.buffer.resize(kStreamBlock);
  } catch (const std::bad_alloc&) {
    RunError("Out of memory");
  }
  return writer;
}
