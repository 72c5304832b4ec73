// The README's scripted example, as a user runs it in build/run after make run.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "e2e/harness.h"

namespace {

using e2e::TempDir;

// The README's line that pipes the keys into the program.
std::string ScriptedExample() {
  std::istringstream readme(e2e::ReadFile(SCRIVLET_SOURCE_DIR "/README.md"));
  for (std::string line; std::getline(readme, line);) {
    // Both marks must stand on the same line; the first such line in the README is taken.
    if (line.find("printf ") != std::string::npos && line.find("../scrivlet") != std::string::npos) {
      return line.substr(line.find_first_not_of(' '));
    }
  }
  // Empty when no line matches, which the test turns into a failure of its own.
  return "";
}

TEST(Readme, TheScriptedExampleWorksTwice) {
  const std::string example = ScriptedExample();
  ASSERT_FALSE(example.empty()) << "no scripted example in the README";
  TempDir top;
  namespace fs = std::filesystem;
  fs::create_directories(top / "build/run");
  for (const char* name : {"scrivlet.ini", "letter.txt"}) {
    fs::copy_file(SCRIVLET_SOURCE_DIR "/examples/" + std::string(name), top / ("build/run/" + std::string(name)));
  }
  // The example calls ../scrivlet from build/run, so the binary has to appear one directory up.
  fs::create_symlink(e2e::kBinary, top / "build/scrivlet");
  // The status goes to the captured text, so "0\n" also shows that the example itself leaves
  // nothing on standard output.
  const std::string run = "cd " + e2e::ShellQuote(top / "build/run") + " && " + example + " 2>err; echo $?";
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    EXPECT_EQ(e2e::Capture(run), "0\n") << e2e::ReadFile(top / "build/run/err");
    EXPECT_EQ(e2e::ReadFile(top / "build/run/err"), "");
    EXPECT_FALSE(e2e::ReadFile(top / "build/run/LETTER.HW").empty());
    const std::string dialogue = e2e::ReadFile(top / "build/run/dialogue.txt");
    // LETTER.HW from the first run is still there in the second, so the question must be absent at
    // time 1 and present at time 2.
    EXPECT_EQ(dialogue.find("OK to overwrite LETTER.HW? (y/N)") != std::string::npos, time == 2) << dialogue;
  }
}

}  // namespace
