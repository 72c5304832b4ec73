/*
 * Checks the help and version texts by calling the functions that return them and searching the
 * strings, without running the program.
 */
#include "driver/usage.h"

#include <gtest/gtest.h>

#include <sstream>

#include "driver/mainflow.h"
#include "driver/version.h"

namespace {

TEST(UsageText, NamesWhatAUserNeedsOnAnEightyColumnTerminal) {
  const std::string text = UsageText();
  for (const char* part : {"scrivlet [input-file]",
                           "scrivlet.ini",
                           "Enter",
                           "Esc",
                           "Exit status",
                           "128+n",
                           "standard error",
                           "SOURCE_DATE_EPOCH",
                           "--help",
                           "--version",
                           "man scrivlet",
                           "-o, --output=FILE",
                           "-c, --stdout",
                           "-b, --batch",
                           "-f, --force",
                           "-r, --rules=FILE",
                           "--check",
                           "-q, --quiet",
                           "--line-ends=dos|unix|auto",
                           "; 2 for a command line"}) {
    // A failed EXPECT does not end the loop, so one run reports every missing part by name.
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  std::istringstream lines(text);
  // getline drops the newline, so a line may hold at most 79 bytes.
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
  // Needs its own check, since the loop above reads the same lines with or without a final
  // newline.
  EXPECT_EQ(text.back(), '\n');
}

// One version for --version and the banner.
TEST(VersionText, IsTheBannersVersion) {
  EXPECT_EQ(VersionText(), std::string("scrivlet ") + SCRIVLET_VERSION + "\n");
  // Position 0 means the banner starts with this text; the trailing space keeps 1.2 from matching
  // 1.20.
  EXPECT_EQ(std::string(kNoticeLine).find(std::string("Version ") + SCRIVLET_VERSION + " "), 0u);
}

}  // namespace
