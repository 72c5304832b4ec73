// Files for tests: a fresh temporary directory, file contents, and the message of a stop.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/runstop.h"

// A fresh directory under the system's temporary directory, removed with its contents.
struct TempDir {
  std::string path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scrivlet-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // Writes `bytes` as the file `name` and returns its path.
  std::string File(const std::string& name, const std::string& bytes) const {
    std::ofstream(*this / name, std::ios::binary) << bytes;
    return *this / name;
  }
};

inline std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message of the stop that `action` ends in, or "" when it returns.
template <typename Action>
std::string StopOf(Action action) {
  try {
    action();
  } catch (const RunStop& stop) {
    return stop.message;
  }
  return "";
}
