#include "io/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "common/cp437.h"
#include "common/runstop.h"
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

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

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
    if (c == '*' || c == '?' || c == 0) RunError("Bad file name");
  }
  // An existing file is found under the whole name as written or as shown without
  // listing a directory, so a directory that may not be read hides nothing.
  for (const std::string* spelling : {&name.written, &name.shown}) {
    struct stat info {};
    if (::lstat(spelling->c_str(), &info) == 0) return *spelling;
    if (errno == ENAMETOOLONG) RunError("Bad file name");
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
      if (errno == ENOTDIR) RunError("Path not found");
      if (errno == ENAMETOOLONG) RunError("Bad file name");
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
      RunError("Path not found");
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
    FileError(errno);
  }
  if (S_ISDIR(info.st_mode)) RunError("Path/File access error");
  return info.st_size > 0;
}

void FileError(int errnoValue, std::source_location where) {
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
  RunError(message, where);
}

LineReader OpenReader(const Bytes& name) { return OpenReader(NameOf(name)); }

LineReader OpenReader(const FileName& name) {
  const std::string path = ResolvePath(name);
  LineReader reader;
  do {
    reader.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (reader.fd < 0 && errno == EINTR);
  if (reader.fd < 0) {
    if (errno == ENOENT && ::access(DirectoryOf(path).c_str(), F_OK) != 0) {
      RunError("Path not found");
    }
    FileError(errno);
  }
  struct stat info {};
  if (::fstat(reader.fd, &info) != 0) FileError(errno);
  if (S_ISDIR(info.st_mode)) RunError("Path/File access error");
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
  return CreateWriter(NameOf(name), input);
}

LineWriter CreateWriter(const FileName& name, const LineReader* input) {
  const std::string path = ResolvePath(name);
  auto isInput = [input](const struct stat& info) {
    return input && input->fd >= 0 &&
           static_cast<unsigned long long>(info.st_dev) == input->device &&
           static_cast<unsigned long long>(info.st_ino) == input->inode;
  };
  // Looked at before the open as well, so that a write-protected input is still told
  // apart from an output that cannot be opened.
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0 && isInput(before)) RunError("File already open");

  LineWriter writer;
  do {
    writer.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (writer.fd < 0 && errno == EINTR);
  if (writer.fd < 0) {
    if (errno == ENOENT) RunError("Path not found");
    FileError(errno);
  }
  // The old content goes only once the file is known not to be the input.
  struct stat info {};
  if (::fstat(writer.fd, &info) != 0) FileError(errno);
  if (isInput(info)) RunError("File already open");
  if (S_ISREG(info.st_mode)) {
    int result;
    do {
      result = ::ftruncate(writer.fd, 0);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EINVAL) FileError(errno);
  }
  try {
    writer.buffer.resize(kStreamBlock);
  } catch (const std::bad_alloc&) {
    RunError("Out of memory");
  }
  return writer;
}
