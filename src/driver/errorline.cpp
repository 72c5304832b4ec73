#include "driver/errorline.h"

#include <unistd.h>

#include <cerrno>

std::string EscapeControls(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\') {
      shown += "\\\\";
    } else if (b >= 32 && b != 127) {
      shown += c;
    } else if (b == '\t') {
      shown += "\\t";
    } else if (b == '\n') {
      shown += "\\n";
    } else if (b == '\r') {
      shown += "\\r";
    } else if (b == 27) {
      shown += "\\e";
    } else {
      shown += "\\x";
      shown.push_back(kHex[b >> 4]);
      shown.push_back(kHex[b & 15]);
    }
  }
  return shown;
}

void WriteErrorBytes(const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t put = ::write(STDERR_FILENO, p, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // nowhere else to say it
    p += put;
    left -= static_cast<std::size_t>(put);
  }
}

void WriteErrorLine(const std::string& text) { WriteErrorBytes("scrivlet: " + EscapeControls(text) + "\n"); }
