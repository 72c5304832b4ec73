// Files for tests: a fresh scratch directory, a file's bytes, and a whole tree at a glance.
#pragma once
#include <filesystem>
#include <map>
#include <string>

// The system's temporary directory (TMPDIR, else /tmp).
std::filesystem::path SystemTemporaryDirectory();

// A fresh directory under the system's temporary directory, removed with everything in it
// at the end (directories a test locked are opened up first).
struct TempDir {
  std::string path;
  TempDir() : TempDir(SystemTemporaryDirectory()) {}
  // The same under `parent`.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // Writes `bytes` as the file `name` and returns its path.
  std::string File(const std::string& name, const std::string& bytes) const;
};

// Writes `bytes` as the whole file, created or cut to nothing first; when it cannot, the
// test fails and the answer is false.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes);

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Every entry below a directory with its content: "<dir>" for a directory, "->target" for
// a symbolic link, the bytes of a regular file (after its mode, "0644 ", `withModes`),
// "<special>" for anything else, and "<error>" with the reason when the walk failed.
// Compare two of them to show that nothing was created or changed.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir, bool withModes = false);
