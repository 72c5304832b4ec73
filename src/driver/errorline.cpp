#include "driver/errorline.h"

#include <unistd.h>

#include <cerrno>

#include "common/cp437.h"
#include "common/escape.h"

std::string EscapedForTerminal(const std::string& text) { return EscapeControls(text, !LocaleIsUtf8()); }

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

void WriteErrorLine(const std::string& text) { WriteErrorBytes("scrivlet: " + EscapedForTerminal(text) + "\n"); }
