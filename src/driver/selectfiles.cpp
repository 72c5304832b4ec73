#include "driver/selectfiles.h"

#include <climits>
#include <cstdint>

#include "common/runstop.h"
#include "console/editfield.h"
#include "console/keys.h"
#include "console/pressanykey.h"
#include "io/files.h"

namespace {

constexpr std::int16_t kFieldColumn = 24;
constexpr std::int16_t kFieldRightEdge = 80;
constexpr std::int16_t kEsc = 27;
// The fields scroll over names as long as the longest path the system takes.
constexpr std::size_t kLongestName = PATH_MAX - 1;
// The columns a name has on its row after the text before it: rows 7 and 8 and the
// overwrite question from column 24 (the question's end included), the missing-file
// message after "Input file ".
constexpr std::size_t kNameRoom = 57;
constexpr std::size_t kMissingNameRoom = 69;

// The name as a row shows it: whole when it fits its room, otherwise its end after "...".
Bytes ShownName(const Bytes& name, std::size_t room) {
  if (name.size() <= room) return name;
  return "..." + name.substr(name.size() - (room - 3));
}

// Asks on row 7 until a name is entered; Esc ends the run with nothing printed.
Bytes AskInputName(Console& console, bool& insertMode) {
  Bytes name;
  while (name.empty()) {
    MoveCursor(console, 7, 1);
    PutText(console, "Enter input filename:");
    console.waitingAt = "the prompt \"Enter input filename:\"";
    std::int16_t key = 0;
    EditField(console, insertMode, 0, name, 7, kFieldColumn, kFieldRightEdge, key, 0, kLongestName);
    if (key == kEsc) EndRun(0);
  }
  return name;
}

// Shows a message on row 9, waits for its key, and blanks row 9 again (a spill onto row
// 10 stays).
void Acknowledge(Console& console, const Bytes& message) {
  MoveCursor(console, 9, 1);
  PutText(console, message);
  console.waitingAt = "the message \"" + message + "\"";
  PressAnyKey(console);
  ClearWindow(console, 9, 9, 1, 80);
}

// The overwrite question on row 9; true for y or Y. Keys typed before it do not answer it.
bool MayOverwrite(Console& console, const Bytes& name) {
  MoveCursor(console, 9, 1);
  PutText(console, "OK to overwrite ");
  PutText(console, ShownName(name, kNameRoom));
  PutText(console, "? (y/N)");
  console.waitingAt = "the question \"OK to overwrite " + name + "? (y/N)\"";
  DiscardTypedKeys(console);
  const std::uint8_t answer = ReadKeyByte(console);
  ClearWindow(console, 9, 9, 1, 80);
  return answer == 'y' || answer == 'Y';
}

}  // namespace

void SelectFiles(Console& console, bool& insertMode, const Bytes& commandText, LineReader& input, LineWriter& output,
                 FileNames* names) {
  SelectFiles(console, insertMode, commandText, NameOf(commandText).written, input, output, names);
}

void SelectFiles(Console& console, bool& insertMode, const Bytes& commandText, const std::string& commandBytes,
                 LineReader& input, LineWriter& output, FileNames* names) {
  // Each name twice: as the screen shows it (code page 437, upper-cased), and as the file
  // layer looks it up (as the user wrote it, then as shown).
  Bytes inputName = commandText;
  FileName inputFile = GivenName(commandBytes);
  for (;;) {
    if (inputName.empty()) {
      inputName = AskInputName(console, insertMode);
      inputFile = TypedName(inputName);
    }
    inputName = UpperCase(inputName);
    if (FileHasData(inputFile)) break;
    // The three texts are printed one by one: each follows the fit rule by itself.
    MoveCursor(console, 9, 1);
    PutText(console, "Input file ");
    PutText(console, ShownName(inputName, kMissingNameRoom));
    PutText(console, " doesn't exist");
    console.waitingAt = "the message \"Input file " + inputName + " doesn't exist\"";
    PressAnyKey(console);
    ClearWindow(console, 9, 9, 1, 80);
    inputName.clear();
  }
  if (names != nullptr) names->input = inputName;
  input = OpenReader(inputFile);
  ClearWindow(console, 7, 7, 1, 80);
  MoveCursor(console, 7, 1);
  PutText(console, "Reading from text file ");
  PutLine(console, ShownName(inputName, kNameRoom));

  // The proposal is made from the input's shown spelling, which keeps the characters that
  // the screen cannot show; a name edited in the field is the name as typed.
  Bytes outputName = DefaultOutputName(inputName);
  const std::string proposed = DefaultOutputName(inputFile.shown);
  FileName outputFile{proposed, proposed};
  for (;;) {
    MoveCursor(console, 8, 1);
    PutText(console, "Enter output filename:");
    console.waitingAt = "the prompt \"Enter output filename:\"";
    const Bytes offered = outputName;
    std::int16_t key = 0;
    EditField(console, insertMode, -1, outputName, 8, kFieldColumn, kFieldRightEdge, key, 0, kLongestName);
    if (key == kEsc) {
      PutLine(console, "");
      EndRun(0);
    }
    if (outputName != offered) outputFile = TypedName(outputName);
    outputName = UpperCase(outputName);
    LocateColumn(console, kFieldColumn);
    PutLine(console, ShownName(outputName, kNameRoom));
    if (outputName == inputName) {
      Acknowledge(console, "Output and input filenames must be different");
      continue;
    }
    // An existing empty file counts as absent and is not asked about.
    if (FileHasData(outputFile) && !MayOverwrite(console, outputName)) continue;
    break;
  }
  if (names != nullptr) names->output = outputName;
  output = CreateWriter(outputFile, &input);
}

Bytes ReplaceExtension(const Bytes& name, const Bytes& extension) {
  const std::size_t slash = name.rfind('/');
  std::size_t start = slash == Bytes::npos ? 0 : slash + 1;
  // A hidden file's leading dots are its name, not an extension.
  while (start < name.size() && name[start] == '.') ++start;
  const std::size_t dot = name.find('.', start) == Bytes::npos ? Bytes::npos : name.rfind('.');
  if (dot == Bytes::npos) return name + "." + extension;
  return name.substr(0, dot + 1) + extension;
}

Bytes DefaultOutputName(const Bytes& name) { return ReplaceExtension(name, "HW"); }
