/*
 * Answers a command line that asks only for the help or version text, and signals when a normal
 * run should go ahead instead. AnswerOptions classifies the arguments through ReadOptions, picks
 * the matching text and writes it to standard output; its result is the exit status, or empty for
 * a run. The caller's argument vector is edited in place on the way.
 */
#include "driver/usage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/version.h"

Request ReadOptions(std::vector<std::string>& arguments) {
  if (arguments.size() == 1) {
    const std::string& only = arguments.front();
    if (only == "--help" || only == "-h") return Request::help;
    if (only == "--version" || only == "-V") return Request::version;
  }
  // With "--" and "--help" the size is 2, so the test above is skipped and "--help" stays as input
  // name; a lone "--" leaves the vector empty. A second call on the same vector would take that
  // "--help" for the option.
  if (!arguments.empty() && arguments.front() == "--") arguments.erase(arguments.begin());
  return Request::run;
}

std::string UsageText() {
  return "Usage: scrivlet [input-file]\n"
         "       scrivlet --help | --version\n"
         "\n"
         "Re-codes a text file character by character for 8-bit fonts with alternate\n"
         "glyphs. The rules come from scrivlet.ini in the current directory: ligatures\n"
         "that collapse into one code, preference patterns that force fixed codes, and\n"
         "characters with alternatives, one of which is drawn at random. On an 80x25\n"
         "screen the program asks for the input file (unless it is given) and the\n"
         "output file, then writes one output line for each input line.\n"
         "\n"
         "Keys: Enter accepts a name and Esc gives up; Left, Right, Home, End,\n"
         "Ctrl+Left, Ctrl+Right, Backspace, Del and Ins edit it; y allows an existing\n"
         "output file to be overwritten. With standard input redirected its bytes are\n"
         "the keys; with standard output redirected the dialogue is written to it as\n"
         "plain text.\n"
         "\n"
         "Exit status: 0 after a normal end or Esc; 1 after an error (scrivlet.ini\n"
         "missing, empty or faulty, a file that cannot be read or written, redirected\n"
         "standard input that ran out), with one line on standard error when standard\n"
         "input or output is redirected; 128+n after signal n.\n"
         "\n"
         "Environment: SOURCE_DATE_EPOCH, a number of seconds since 1970-01-01 00:00\n"
         "UTC, replaces the clock: the time of day that seeds the random choices is\n"
         "taken from it, so the same input gives the same output.\n"
         "\n"
         "  -h, --help     print this text\n"
         "  -V, --version  print the version\n"
         "  --             the arguments after it are the input file name\n"
         "\n"
         "The manual: man scrivlet (doc/scrivlet.1 in the sources).\n";
}

// SCRIVLET_VERSION must be a string literal, because it is joined to its neighbours at compile
// time.
std::string VersionText() { return "scrivlet " SCRIVLET_VERSION "\n"; }

std::optional<int> AnswerOptions(std::vector<std::string>& arguments) {
  const Request request = ReadOptions(arguments);
  if (request == Request::run) return std::nullopt;
  const std::string text = request == Request::help ? UsageText() : VersionText();
  // Flushing here brings out a write error, such as a full disk, that fwrite's buffering would
  // hide until exit, when the status could no longer report it.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "scrivlet: standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
