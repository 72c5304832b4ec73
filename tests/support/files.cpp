/*
 * Makes and clears scratch directories and reads, writes and records the files in them. A failure
 * to make the directory throws and a failed write fails the running test, while the recorder keeps
 * failures as entries in its map, so a comparison shows them.
 */
#include "support/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Gives the owner every right on the directories below `path` (the directory included),
// so that what a test locked can be removed.
void OpenUp(const fs::path& path) {
  std::error_code ec;
  // The status of the link itself is taken, so a symbolic link to a directory outside the tree is
  // never followed or changed.
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  // This comes before the listing, which needs read and search rights on the directory.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) OpenUp(it->path());
}

}  // namespace

fs::path SystemTemporaryDirectory() {
  std::error_code ec;
  const fs::path path = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : path;
}

TempDir::TempDir(const fs::path& parent) {
  std::string pattern = (parent / "scrivlet-XXXXXX").string();
  // mkdtemp replaces the six X's inside `pattern` itself, so afterwards it holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory in " + parent.string());
  path = pattern;
}

TempDir::~TempDir() {
  OpenUp(path);
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::string TempDir::File(const std::string& name, const std::string& bytes) const {
  WriteFile(*this / name, bytes);
  return *this / name;
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Buffered bytes may reach the disk only here, so the check for failure has to follow the close.
  out.close();
  if (out.fail()) ADD_FAILURE() << "cannot write " << path;
  return !out.fail();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> Snapshot(const fs::path& dir, bool withModes) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().lexically_relative(dir).string();
    struct stat info {};
    if (lstat(it->path().c_str(), &info) != 0) {
      entries[name] = "<gone>";
    } else if (S_ISLNK(info.st_mode)) {
      std::error_code unreadable;
      entries[name] = "->" + fs::read_symlink(it->path(), unreadable).string();
    } else if (S_ISDIR(info.st_mode)) {
      entries[name] = "<dir>";
    } else if (S_ISREG(info.st_mode)) {
      char mode[8] = "";
      // Four octal digits, a blank and the final zero take 6 of the 8 bytes: 0644 gives "0644 ".
      if (withModes) std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(info.st_mode & 07777));
      entries[name] = mode + ReadFile(it->path());
    } else {
      entries[name] = "<special>";
    }
  }
  // A failed step ends the loop, and the entries gathered before it stay.
  if (ec) entries["<error>"] = ec.message();
  return entries;
}
