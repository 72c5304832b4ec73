// The README's scripted example, as a user runs it in build/run after make run.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/files.h"
#include "support/process.h"
#include "support/program.h"

namespace {

// The README's line that pipes the keys into the program.
std::string ScriptedExample() {
  std::istringstream readme(ReadFile(SCRIVLET_SOURCE_DIR "/README.md"));
  for (std::string line; std::getline(readme, line);) {
    if (line.find("printf ") != std::string::npos && line.find("../scrivlet") != std::string::npos) {
      return line.substr(line.find_first_not_of(' '));
    }
  }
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
  fs::create_symlink(kBinary, top / "build/scrivlet");
  const std::string run = "cd " + ShellQuote(top / "build/run") + " && " + example + " 2>err; echo $?";
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    EXPECT_EQ(Capture(run), "0\n") << ReadFile(top / "build/run/err");
    EXPECT_EQ(ReadFile(top / "build/run/err"), "");
    EXPECT_FALSE(ReadFile(top / "build/run/LETTER.HW").empty());
    const std::string dialogue = ReadFile(top / "build/run/dialogue.txt");
    EXPECT_EQ(dialogue.find("OK to overwrite LETTER.HW? (y/N)") != std::string::npos, time == 2) << dialogue;
  }
}

}  // namespace

namespace {

// The code blocks of the README's section "In scripts and pipelines", each a list of lines.
std::vector<std::vector<std::string>> PipelineBlocks() {
  std::istringstream readme(ReadFile(SCRIVLET_SOURCE_DIR "/README.md"));
  std::vector<std::vector<std::string>> blocks;
  bool inSection = false, inBlock = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## In scripts and pipelines";
    if (!inSection) continue;
    const bool code = line.rfind("    ", 0) == 0;
    if (code && !inBlock) blocks.emplace_back();
    if (code) blocks.back().push_back(line.substr(4));
    inBlock = code;
  }
  return blocks;
}

// A directory as a user has it: the examples, the program on PATH as scrivlet, and the
// dialogue's LETTER.HW from an earlier run.
struct UserDir {
  TempDir top;
  std::string run = top / "work";
  UserDir() {
    namespace fs = std::filesystem;
    fs::create_directories(top / "bin");
    fs::create_directories(run);
    fs::create_symlink(kBinary, top / "bin/scrivlet");
    for (const char* name : {"scrivlet.ini", "letter.txt"}) {
      fs::copy_file(SCRIVLET_SOURCE_DIR "/examples/" + std::string(name), run + "/" + name);
    }
    EXPECT_EQ(Shell("scrivlet -o LETTER.HW letter.txt"), "0\n");
  }
  // Runs a shell command here, with standard output kept in the file out and standard
  // error in err; returns the status and a line end.
  std::string Shell(const std::string& command) const {
    return Capture("cd " + ShellQuote(run) + " && export PATH=" + ShellQuote(top / "bin") +
                   ":$PATH SOURCE_DATE_EPOCH=" + kFixedEpoch + " LANG=C.UTF-8 && { " + command +
                   "; } >out 2>err; echo $?");
  }
  std::string File(const std::string& name) const { return ReadFile(run + "/" + name); }
};

TEST(Readme, TheExamplesForScriptsAndPipelinesWork) {
  const auto blocks = PipelineBlocks();
  ASSERT_EQ(blocks.size(), 3u) << "the commands, the make rule, the look at a result";
  ASSERT_EQ(blocks[0].size(), 4u);
  for (const std::vector<std::string>& block : {blocks[0], blocks[2]}) {
    for (const std::string& command : block) {
      SCOPED_TRACE(command);
      UserDir user;
      EXPECT_EQ(user.Shell(command), "0\n") << user.File("err");
      EXPECT_EQ(user.File("err"), "");
      if (command.find("letter.hw") != std::string::npos || command.find("-b") != std::string::npos) {
        EXPECT_EQ(user.File("letter.hw"), user.File("LETTER.HW"));
      } else {
        EXPECT_FALSE(user.File("out").empty());
      }
    }
  }
  // The make rule, with the recipe's tab as make needs it.
  UserDir user;
  std::string makefile;
  for (const std::string& line : blocks[1]) makefile += line + "\n";
  ASSERT_NE(makefile.find("\n\t"), std::string::npos) << makefile;
  WriteFile(user.run + "/Makefile", makefile);
  EXPECT_EQ(user.Shell("make letter.hw"), "0\n") << user.File("err");
  EXPECT_EQ(user.File("letter.hw"), user.File("LETTER.HW"));
}

}  // namespace
