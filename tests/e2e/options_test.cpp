// The command line's own options of the built program: --help, --version and "--".
#include <gtest/gtest.h>

#include <regex>

#include "support/files.h"
#include "support/process.h"
#include "support/program.h"

namespace {

TEST(Options, HelpAndVersionPrintAndEndWithoutARun) {
  struct Case {
    std::string argument;
    std::string said;
  };
  const Case cases[] = {{"--help", "Usage: scrivlet [input-file]\n"},
                        {"-h", "Usage: scrivlet [input-file]\n"},
                        {"--version", "scrivlet "},
                        {"-V", "scrivlet "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    TempDir dir;  // no scrivlet.ini: a run would end with status 1
    const auto result = RunScripted("", {c.argument}, dir.path, {.fixedClock = false});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind(c.said, 0), 0u) << result.out;
    EXPECT_EQ(result.out.find('\r'), std::string::npos);
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(Snapshot(dir.path).empty());
  }
}

// "--" first makes the rest the name, so a file called --help can be transformed.
TEST(Options, DoubleDashMakesTheRestTheName) {
  TempDir dir;
  WriteFile(dir / "scrivlet.ini", "[LIGATURES]\r\n");
  WriteFile(dir / "--help", "line\r\n");
  const auto result = RunScripted("\r", {"--", "--help"}, dir.path, {.fixedClock = false});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Reading from text file --HELP\r\n"), std::string::npos) << result.out;
  EXPECT_EQ(ReadFile(dir / "--HELP.HW"), "line\r\n");
}

// The version of --version is the banner's and the manual's (the source page, which
// man -l shows, and which the build installs as it stands).
TEST(Options, OneVersionForBannerOptionAndManual) {
  TempDir dir;
  const std::string version = RunScripted("", {"--version"}, dir.path, {.fixedClock = false}).out;
  std::smatch number;
  ASSERT_TRUE(std::regex_match(version, number, std::regex("scrivlet ([0-9]+(\\.[0-9]+)*)\n"))) << version;
  const auto run = RunScripted("", {}, dir.path, {.fixedClock = false});
  EXPECT_NE(run.out.find("Version " + number[1].str() + " - "), std::string::npos) << run.out;
  const std::string manual = ReadFile(SCRIVLET_SOURCE_DIR "/doc/scrivlet.1");
  const std::size_t title = manual.find(".TH SCRIVLET 1 ");
  ASSERT_NE(title, std::string::npos);
  const std::string titleLine = manual.substr(title, manual.find('\n', title) - title);
  EXPECT_NE(titleLine.find("\"Scrivlet " + number[1].str() + "\""), std::string::npos) << titleLine;
}

// A usage that standard output cannot take is an error, not a success.
TEST(Options, UnwritableStandardOutputIsAnError) {
  TempDir dir;
  const std::string said =
      Capture("cd " + ShellQuote(dir.path) + " && " + ShellQuote(kBinary) + " --help >/dev/full 2>err; echo $?");
  EXPECT_EQ(said, "1\n");
  EXPECT_EQ(ReadFile(dir / "err"), "scrivlet: standard output: No space left on device\n");
}

}  // namespace
