#include "driver/commandline.h"

#include <getopt.h>

#include <cstring>

namespace {

enum LongOnly { kCheck = 256, kLineEnds };

const option kOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"stdout", no_argument, nullptr, 'c'},
    {"batch", no_argument, nullptr, 'b'},
    {"force", no_argument, nullptr, 'f'},
    {"rules", required_argument, nullptr, 'r'},
    {"check", no_argument, nullptr, kCheck},
    {"quiet", no_argument, nullptr, 'q'},
    {"line-ends", required_argument, nullptr, kLineEnds},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
constexpr const char* kShortOptions = ":o:cbfr:qhV";

// The long name of an option by its value, for messages.
const char* LongName(int value) {
  for (const option* o = kOptions; o->name != nullptr; ++o) {
    if (o->val == value) return o->name;
  }
  return "";
}

// The reason getopt_long refused an option; `word` is the argument it read last (for a
// missing argument, the option's own).
std::string Refusal(int result, const std::string& word) {
  if (result == ':') {
    if (word.rfind("--", 0) == 0) return "option '--" + std::string(LongName(optopt)) + "' requires an argument";
    return std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'";
  }
  // (No long option abbreviates another, so none can be ambiguous.)
  if (optopt == 0) return "unrecognized option '" + word.substr(0, word.find('=')) + "'";
  // A valid short option is never refused by itself: its long form was given an argument.
  if (optopt >= 256 || std::strchr(kShortOptions + 1, optopt) != nullptr) {
    return "option '--" + std::string(LongName(optopt)) + "' doesn't allow an argument";
  }
  return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
}

void SetMode(CommandLine& line, Mode mode, const char* option) {
  static const char* const kModeOptions[] = {"", "'-o/--output'", "'-c/--stdout'", "'-b/--batch'", "'--check'"};
  if (line.mode == Mode::dialogue || line.mode == mode) {
    line.mode = mode;
    return;
  }
  line.error = std::string(kModeOptions[static_cast<int>(line.mode)]) + " and " + option + " cannot be used together";
  line.mode = Mode::usageError;
}

// The checks of what goes with the mode once every option is read.
void CheckOperands(CommandLine& line) {
  const std::size_t count = line.files.size();
  auto refuse = [&line](const std::string& reason) {
    line.error = reason;
    line.mode = Mode::usageError;
  };
  if (line.force && line.mode != Mode::batch) return refuse("'-f/--force' goes with '-b/--batch' only");
  switch (line.mode) {
    case Mode::output:
      if (count > 1) refuse("'-o/--output' takes one input file, not " + std::to_string(count));
      break;
    case Mode::batch:
      if (count == 0) refuse("'-b/--batch' needs at least one file");
      for (const std::string& file : line.files) {
        if (file == "-") return refuse("'-b/--batch' writes beside each file: '-' (standard input) is none");
      }
      break;
    case Mode::check:
      if (count > 0) refuse("'--check' takes no file (a rules file is given with '-r')");
      break;
    default:
      break;
  }
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::vector<std::string> words{"scrivlet"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  bool anyOption = false;
  optind = 0;  // a fresh scan, also when called again
  opterr = 0;
  for (;;) {
    const int result = getopt_long(static_cast<int>(words.size()), argv.data(), kShortOptions, kOptions, nullptr);
    if (result == -1) break;
    anyOption = true;
    switch (result) {
      case 'o':
        SetMode(line, Mode::output, "'-o/--output'");
        line.output = optarg;
        break;
      case 'c':
        SetMode(line, Mode::toStdout, "'-c/--stdout'");
        break;
      case 'b':
        SetMode(line, Mode::batch, "'-b/--batch'");
        break;
      case kCheck:
        SetMode(line, Mode::check, "'--check'");
        break;
      case 'f':
        line.force = true;
        break;
      case 'r':
        line.rules = optarg;
        line.rulesGiven = true;
        break;
      case 'q':
        line.quiet = true;
        break;
      case kLineEnds:
        if (std::strcmp(optarg, "auto") == 0) {
          line.lineEnds = LineEnds::automatic;
        } else if (std::strcmp(optarg, "dos") == 0) {
          line.lineEnds = LineEnds::dos;
        } else if (std::strcmp(optarg, "unix") == 0) {
          line.lineEnds = LineEnds::unix;
        } else {
          line.error = "invalid argument '" + std::string(optarg) + "' for '--line-ends' (dos, unix or auto)";
          line.mode = Mode::usageError;
        }
        break;
      case 'h':
      case 'V':
        line = CommandLine();
        line.mode = result == 'h' ? Mode::help : Mode::version;
        return line;
      default:
        line.error = Refusal(result, argv[static_cast<std::size_t>(optind) - 1]);
        line.mode = Mode::usageError;
        break;
    }
    if (line.mode == Mode::usageError) return line;
  }
  if (!anyOption) {
    // The command line of old: every word belongs to the input name, a first "--" apart.
    line.files = arguments;
    if (!line.files.empty() && line.files.front() == "--") line.files.erase(line.files.begin());
    return line;
  }
  // getopt_long has moved the file names behind the options.
  line.files.assign(argv.begin() + optind, argv.end() - 1);
  CheckOperands(line);
  return line;
}
