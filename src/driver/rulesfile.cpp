/*
 * The `given` flag picks one of two routes: the default name goes through the file layer's lookup,
 * while a named path goes to the system as it stands. Probing and opening must take the same
 * route, or the file tested would not be the file loaded.
 */
#include "driver/rulesfile.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/cp437.h"
#include "driver/version.h"
#include "io/files.h"

RulesFile RulesFileOf(const std::string& path, bool given) {
  if (!given) return {};
  return {path, true};
}

Bytes ShownRulesName(const RulesFile& file) {
  return file.given && LocaleIsUtf8() ? Utf8ToCp437(file.path) : Bytes(file.path);
}

bool RulesFileHasData(const RulesFile& file, bool& missing) {
  if (!file.given) {
    const bool has = FileHasData(file.path);
    // FileHasData answers only yes or no, so a second probe for mere existence separates absent
    // from empty.
    missing = !has && ::access(ResolvePath(file.path).c_str(), F_OK) != 0;
    return has;
  }
  struct stat info {};
  if (::stat(file.path.c_str(), &info) != 0) {
    // An empty path also yields ENOENT, but is reported as an error instead of a missing file.
    if (errno != ENOENT || file.path.empty()) FileError(errno, file.path);
    missing = true;
    return false;
  }
  // A directory is no regular file, so the last test would count it as holding data.
  if (S_ISDIR(info.st_mode)) FileError(EISDIR, file.path);
  missing = false;
  // A pipe or a device may hold rules that its size does not show; the loader reads it.
  return !S_ISREG(info.st_mode) || info.st_size > 0;
}

LineReader OpenRulesFile(const RulesFile& file) {
  return file.given ? OpenReaderAt(file.path, file.path) : OpenReader(file.path);
}

std::string ExampleRulesFile() {
  // <prefix>/bin/scrivlet finds its example under <prefix>, wherever that was put.
  char self[PATH_MAX];
  // The link's text comes without a terminating zero, so the string below is built from the
  // returned length.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string prefix(self, static_cast<std::size_t>(length));
    prefix.resize(prefix.find_last_of('/') == std::string::npos ? 0 : prefix.find_last_of('/'));
    const std::string bin = "/" SCRIVLET_BIN_FROM_PREFIX;
    // If the bin part is "bin", "/opt/x/bin" leaves "/opt/x"; a bare "/bin" is not longer than the
    // suffix and takes the configured directory.
    if (prefix.size() > bin.size() && prefix.compare(prefix.size() - bin.size(), bin.size(), bin) == 0) {
      const std::string installed =
          prefix.substr(0, prefix.size() - bin.size()) + "/" SCRIVLET_EXAMPLES_FROM_PREFIX "/scrivlet.ini";
      if (::access(installed.c_str(), R_OK) == 0) return installed;
    }
  }
  return SCRIVLET_EXAMPLES_DIR "/scrivlet.ini";
}

std::string MissingRulesNotice(const RulesFile& file, bool missing) {
  return file.path + (missing ? ": no such rules file" : ": the rules file is empty") +
         " (an example is installed as " + ExampleRulesFile() + "; -r FILE names another rules file)";
}
