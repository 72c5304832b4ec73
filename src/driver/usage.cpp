/*
 * Answers the command lines that need no run and tells the caller whether to go on. AnswerRequest
 * takes an already parsed CommandLine and branches on its mode: a usage error goes to standard
 * error, while help and version share one path that prints to standard output. The two text
 * functions only build strings, so writing and its failures are handled in one place.
 */
#include "driver/usage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/errorline.h"
#include "driver/version.h"

// One string literal in pieces, each ending its own line with \n. Nothing in it is derived from
// the option parsing, so a changed option, key, default or exit status must be changed here by
// hand. Descriptions start after 21 characters; an option too long for that, such as
// --line-ends=dos|unix|auto, has its description begin on the next line.
std::string UsageText() {
  return "Usage: scrivlet [input-file]\n"
         "       scrivlet [-q] [-r RULES] -o OUTPUT [FILE]\n"
         "       scrivlet [-q] [-r RULES] -c [FILE]...\n"
         "       scrivlet [-q] [-r RULES] -b [-f] FILE...\n"
         "       scrivlet [-r RULES] --check\n"
         "\n"
         "Re-codes a text file character by character for 8-bit fonts with alternate\n"
         "glyphs. The rules come from scrivlet.ini in the current directory: ligatures\n"
         "that collapse into one code, preference patterns that force fixed codes, and\n"
         "characters with alternatives, one of which is drawn at random.\n"
         "\n"
         "Without -o, -c, -b or --check an 80x25 screen asks for the input file (unless\n"
         "it is given) and the output file. Keys: Enter accepts a name and Esc gives up;\n"
         "Left, Right, Home, End, Ctrl+Left, Ctrl+Right, Backspace, Del and Ins edit it;\n"
         "y allows an existing output file to be overwritten. With standard input\n"
         "redirected its bytes are the keys; with standard output redirected the\n"
         "dialogue is written to it as plain text. -r, -q and --line-ends go with the\n"
         "dialogue too.\n"
         "\n"
         "  -o, --output=FILE  transform one input (FILE, or standard input when none\n"
         "                     or -) into FILE, which is replaced only by a whole output\n"
         "  -c, --stdout       transform the inputs (standard input when none, or -) one\n"
         "                     after another to standard output\n"
         "  -b, --batch        write each FILE beside it with the extension hw\n"
         "                     (letter.txt gives letter.hw); existing outputs are kept\n"
         "  -f, --force        with -b: replace existing outputs\n"
         "  -r, --rules=FILE   the rules file instead of scrivlet.ini\n"
         "      --check        tell what the rules hold and which rules stop or surprise\n"
         "                     a run, by their lines\n"
         "  -q, --quiet        no progress line on standard error\n"
         "      --line-ends=dos|unix|auto\n"
         "                     how an input's lines end: dos at CR or CR LF (an LF stays\n"
         "                     in the line), unix at LF (output lines end in LF), auto\n"
         "                     (the default) as its first line end says\n"
         "  -h, --help         print this text\n"
         "  -V, --version      print the version\n"
         "  --                 the arguments after it are file names\n"
         "\n"
         "Exit status: 0 after a normal end or Esc; 1 after an error (scrivlet.ini\n"
         "missing, empty or faulty, a file that cannot be read or written, redirected\n"
         "standard input that ran out), with a line on standard error that names the\n"
         "file and line; 2 for a command line it cannot take; 128+n after signal n.\n"
         "\n"
         "Environment: SOURCE_DATE_EPOCH, a number of seconds since 1970-01-01 00:00\n"
         "UTC, replaces the clock: the time of day that seeds the random choices is\n"
         "taken from it, so the same input gives the same output.\n"
         "\n"
         "The manual: man scrivlet (doc/scrivlet.1 in the sources).\n";
}

// The pieces are joined at compile time, so SCRIVLET_VERSION has to be a macro that expands to a
// string literal; a variable would not compile here.
std::string VersionText() { return "scrivlet " SCRIVLET_VERSION "\n"; }

std::optional<int> AnswerRequest(const CommandLine& line) {
  if (line.mode == Mode::usageError) {
    WriteErrorLine(line.error);
    WriteErrorBytes("Try 'scrivlet --help' for more information.\n");
    return 2;
  }
  // Empty and 0 are different answers: empty means nothing was printed and the run is still to
  // come, 0 that the request has been fulfilled.
  if (line.mode != Mode::help && line.mode != Mode::version) return std::nullopt;
  const std::string text = line.mode == Mode::help ? UsageText() : VersionText();
  // Standard output may be buffered, so a full disk can show up only at the flush; without that
  // check the status would be 0 for lost text. A short write skips the flush, which leaves errno
  // as the write set it, and the message reads errno before WriteErrorLine is entered.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    WriteErrorLine(std::string("standard output: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}
