// Real keys from a terminal edit a field: the probe program runs in tmux at 80x25, keys
// are sent by their tmux names, and the screen, the cursor and the result are read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/files.h"
#include "support/process.h"
#include "support/tmux.h"

namespace {

// Each test starts the probe in a private tmux server, sends it keys, and polls the pane through
// further tmux commands until the text and cursor match. Keys are handled asynchronously, so a
// state is awaited before it is read or more keys depend on it. Rows and columns count from 1. The
// result file is read last, once the exit status shows that the probe has ended.
const std::string kProbe = std::string(SCRIVLET_TOOLS_DIR) + "/editfield_probe";

// The probe's command line: the result file, then the text and whether it is highlighted.
std::string ProbeCommand(const std::vector<std::string>& args) {
  std::string command = ShellQuote(kProbe);
  for (const auto& word : args) command += " " + ShellQuote(word);
  return command;
}

class EditFieldKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(std::filesystem::exists(kProbe)) << kProbe << " is not built";
  }
  TempDir dir;
  std::string Result() const { return ReadFile(dir / "result"); }
};

TEST_F(EditFieldKeys, WordMovesInsertDeleteAndBackspace) {
  TmuxPane pane(ProbeCommand({dir / "result", "alpha beta"}));
  ASSERT_TRUE(pane.WaitFor([&] { return pane.Cursor() == std::make_pair(7, 24); }));
  EXPECT_EQ(pane.Row(7), std::string(23, ' ') + "alpha beta");

  pane.Keys({"End", "C-Left"});
  EXPECT_TRUE(pane.WaitFor([&] { return pane.Cursor() == std::make_pair(7, 30); })) << "the cursor on the b of beta";
  pane.Keys({"IC"});
  pane.Type("new ");
  pane.Keys({"Home", "DC", "End", "BSpace"});
  const std::string edited = std::string(23, ' ') + "lpha new bet";
  EXPECT_TRUE(pane.WaitFor([&] { return pane.Row(7) == edited && pane.Cursor() == std::make_pair(7, 36); }))
      << pane.Row(7);
  EXPECT_FALSE(pane.Ended());

  pane.Keys({"Enter"});
  EXPECT_EQ(pane.ExitStatus(), 0);
  EXPECT_EQ(Result(), "13\n1\nlpha new bet\n");
}

TEST_F(EditFieldKeys, HighlightedDefaultAndItsFirstKey) {
  TmuxPane pane(ProbeCommand({dir / "result", "NAME.HW", "-1"}));
  ASSERT_TRUE(pane.WaitFor([&] { return pane.Cursor() == std::make_pair(7, 31); }));
  EXPECT_EQ(pane.Row(7), std::string(23, ' ') + "NAME.HW");
  EXPECT_EQ(pane.Reverse(7), std::string(23, '.') + "RRRRRRR" + std::string(50, '.'));

  pane.Keys({"Left"});
  EXPECT_TRUE(pane.WaitFor([&] { return pane.Cursor() == std::make_pair(7, 30); }));
  EXPECT_EQ(pane.Reverse(7), std::string(80, '.'));
  pane.Keys({"Right", "BSpace"});
  EXPECT_TRUE(pane.WaitFor([&] { return pane.Row(7) == std::string(23, ' ') + "NAME.H"; })) << pane.Row(7);
  pane.Keys({"Escape"});
  EXPECT_EQ(pane.ExitStatus(), 0);
  EXPECT_EQ(Result(), "27\n0\nNAME.H\n");
}

}  // namespace
