// Whole runs in-process: an arbitrary scrivlet.ini, input file, command tail and keys, at
// a console or redirected. Every run ends with status 0 or 1 (an error stop only with one
// of the program's messages), the terminal is restored, and the file read as the input is
// never changed. Typed names cannot hold a '/', so every file the run touches lies in this
// process's scratch directory.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>

#include "common/runstop.h"
#include "driver/mainflow.h"
#include "fuzz_common.h"
#include "support/scripted_platform.h"

namespace fs = std::filesystem;

namespace {

bool KnownMessage(const Bytes& message) {
  for (std::string_view known :
       {"Illegal function call", "Subscript out of range", "Overflow", "Type mismatch", "Input past end of file",
        "Out of memory", "Out of string space", "Bad file name or number", "Bad file name", "Path not found",
        "File not found", "Path/File access error", "Permission denied", "Too many files", "File already open",
        "Disk full"}) {
    if (message == known) return true;
  }
  return false;
}

void Write(const char* name, const std::string& content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string Read(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A name without '/': it stays inside the scratch directory.
Bytes SafeName(Bytes name) {
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

}  // namespace

// The run's directory, entered for each run and left again, so that libFuzzer's own
// relative paths keep their meaning.
const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/scrivlet-run.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

void RunOnce(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path home = fs::current_path();
  if (chdir(ScratchDir().c_str()) != 0) std::abort();
  RunOnce(data, size);
  if (chdir(home.c_str()) != 0) std::abort();
  return 0;
}

void RunOnce(const std::uint8_t* data, std::size_t size) {
  for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
  FuzzedDataProvider in(data, size);
  ScriptedPlatform platform;
  platform.stdinConsole = in.ConsumeBool();
  platform.stdoutConsole = in.ConsumeBool();
  std::string rules = in.ConsumeRandomLengthString(600);
  // Now and then rules ahead of the fuzzer's own: a ligature and an equivalence, and
  // sometimes a ligature longer than two vector blocks with them.
  const int ahead = in.ConsumeIntegralInRange(0, 3);
  if (ahead % 2 == 1) {
    const std::string longer = ahead == 3 ? std::string(70, 'a') + " 201\r\n" : "";
    rules = "[LIGATURES]\r\nff -200\r\n" + longer + "[EQUIVALENCES]\r\ne 130 136\r\n" + rules;
  }
  Write("scrivlet.ini", rules);
  const std::string input = in.ConsumeRandomLengthString(600);
  Write("in.txt", input);
  if (in.ConsumeBool()) Write("IN.HW", "old output\r\n");
  Bytes commandText;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      break;
    case 1:
      commandText = "IN.TXT";
      break;
    case 2:
      commandText = "MISSING.TXT";
      break;
    default:
      commandText = UpperCase(SafeName(in.ConsumeRandomLengthString(20)));
      break;
  }
  const std::vector<std::uint8_t> keys = in.ConsumeRemainingBytes<std::uint8_t>();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == 0 && i + 1 < keys.size() && platform.stdinConsole) {
      platform.Press(keys[++i]);
    } else {
      platform.keys.push_back(SafeName(KeyString(1, static_cast<char>(keys[i]))));
    }
  }

  // Every file by its inode, so that the one the run opens as its input can be found.
  std::map<ino_t, std::string> before;
  for (const auto& entry : fs::directory_iterator(".")) {
    struct stat info {};
    if (stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      before[info.st_ino] = Read(entry.path().c_str());
    }
  }

  RunContext context = MakeRunContext(platform);
  RunStop stop;
  try {
    MainFlow(context, commandText);
  } catch (const RunStop& end) {
    stop = end;
  }
  const bool inputOpen = context.input.file != nullptr;
  const auto inputInode = static_cast<ino_t>(context.input.inode);
  const int status = FinishRun(context, stop);
  FUZZ_CHECK(status == 0 || status == 1);
  if (stop.error) {
    if (!KnownMessage(stop.message)) {
      std::fprintf(stderr, "unexpected message '%s'\n", stop.message.c_str());
      std::abort();
    }
  }
  FUZZ_CHECK(platform.restored);
  if (inputOpen) {
    for (const auto& entry : fs::directory_iterator(".")) {
      struct stat info {};
      if (stat(entry.path().c_str(), &info) == 0 && info.st_ino == inputInode) {
        FUZZ_CHECK(Read(entry.path().c_str()) == before.at(inputInode));
      }
    }
  }
}
