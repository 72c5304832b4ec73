/*
 * Checks the command line's reading and the texts it can print. ReadOptions both returns a request
 * and edits the argument list, so the table compares the two results, and the text tests hold the
 * usage and version output to their layout and to the banner.
 */
#include "driver/usage.h"

#include <gtest/gtest.h>

#include <sstream>

#include "driver/mainflow.h"
#include "driver/version.h"

namespace {

TEST(ReadOptions, OnlyAnArgumentOfItsOwnIsAnOption) {
  struct Case {
    std::vector<std::string> arguments;
    Request request;
    std::vector<std::string> left;  // the arguments that make the input name
  };
  // Only a leading "--" is dropped, and just once: {"--", "--", "x"} leaves {"--", "x"}. Option
  // names match by exact case.
  const Case cases[] = {
      {{"--help"}, Request::help, {"--help"}},
      {{"-h"}, Request::help, {"-h"}},
      {{"--version"}, Request::version, {"--version"}},
      {{"-V"}, Request::version, {"-V"}},
      {{}, Request::run, {}},
      {{"letter.txt"}, Request::run, {"letter.txt"}},
      {{"--"}, Request::run, {}},
      {{"--", "--help"}, Request::run, {"--help"}},
      {{"--", "--", "x"}, Request::run, {"--", "x"}},
      {{"my", "--", "file"}, Request::run, {"my", "--", "file"}},
      {{"--help", "me"}, Request::run, {"--help", "me"}},
      {{"-v"}, Request::run, {"-v"}},
      {{"-H"}, Request::run, {"-H"}},
      {{"--Help"}, Request::run, {"--Help"}},
  };
  for (const auto& c : cases) {
    // ReadOptions changes its argument, so it gets a copy of the const row.
    std::vector<std::string> arguments = c.arguments;
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(ReadOptions(arguments), c.request);
    // For help and version the remaining arguments are not compared.
    if (c.request == Request::run) {
      EXPECT_EQ(arguments, c.left);
    }
  }
}

TEST(UsageText, NamesWhatAUserNeedsOnAnEightyColumnTerminal) {
  const std::string text = UsageText();
  for (const char* part : {"scrivlet [input-file]", "scrivlet.ini", "Enter", "Esc", "Exit status",
                           "128+n", "standard error", "SOURCE_DATE_EPOCH", "--help", "--version",
                           "man scrivlet"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  std::istringstream lines(text);
  // At most 79 characters, one short of the full width.
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
  // getline gives the same last line with or without its newline, so the ending needs its own
  // check.
  EXPECT_EQ(text.back(), '\n');
}

// One version for --version and the banner.
TEST(VersionText, IsTheBannersVersion) {
  EXPECT_EQ(VersionText(), std::string("scrivlet ") + SCRIVLET_VERSION + "\n");
  // Position 0 means that the banner starts with this text; the closing blank keeps 1.2 from
  // matching 1.20.
  EXPECT_EQ(std::string(kNoticeLine).find(std::string("Version ") + SCRIVLET_VERSION + " "), 0u);
}

}  // namespace
