/*
 * Escapes text for the terminal and writes bytes out whole; error lines pass through both steps,
 * while raw bytes skip the first.
 */
#include "driver/errorline.h"

#include <unistd.h>

#include <cerrno>

#include "common/cp437.h"
#include "common/escape.h"

std::string EscapedForTerminal(const std::string& text) { return EscapeControls(text, !LocaleIsUtf8()); }

bool WriteAllTo(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t put = ::write(fd, p, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    // A short write is no failure: with 3 of 10 bytes taken, the loop goes on with the other 7.
    p += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

void WriteErrorBytes(const std::string& bytes) {
  WriteAllTo(STDERR_FILENO, bytes);  // a failure has nowhere else to be said
}

void WriteErrorLine(const std::string& text) { WriteErrorBytes("scrivlet: " + EscapedForTerminal(text) + "\n"); }
