// Real keys from a terminal edit a field: the probe program runs in tmux at 80x25, keys
// are sent by their tmux names, and the screen, the cursor and the result are read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "e2e/harness.h"

namespace {

using e2e::Capture;
using e2e::ShellQuote;

// Each test starts the probe in a private tmux server, sends it keys, and polls the pane through
// further tmux commands until the text and cursor match. Keys are handled asynchronously, so a
// state is awaited before it is read or more keys depend on it. Rows and columns count from 1. The
// result file is read last, once the exit status shows that the probe has ended.
const std::string kProbe = std::string(SCRIVLET_TOOLS_DIR) + "/editfield_probe";

// The probe in a tmux pane of its own server; the pane stays when the probe ends.
class ProbePane {
 public:
  explicit ProbePane(const std::vector<std::string>& args) {
    static int counter = 0;
    // The process id and the counter together keep socket names apart between parallel test
    // processes and between panes of one process.
    socket_ = "scrivlet-field-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::string command = "exec " + ShellQuote(kProbe);
    for (const auto& word : args) command += " " + ShellQuote(word);
    // The options are set before the session exists, so even a probe that ends at once leaves its
    // pane to be queried. The command is quoted twice because two shells parse it: the one running
    // tmux and the one in the pane.
    Run("start-server \\; set -g status off \\; set -g remain-on-exit on"
        " \\; new-session -d -x 80 -y 25 -e LANG=C.UTF-8 " + ShellQuote(command));
  }
  ~ProbePane() { Run("kill-server"); }
  ProbePane(const ProbePane&) = delete;
  ProbePane& operator=(const ProbePane&) = delete;

  // The arguments reach a shell as they are, so callers must quote any text of their own.
  std::string Run(const std::string& arguments) const {
    return Capture("tmux -u -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null");
  }
  void Keys(const std::vector<std::string>& names) const {
    for (const auto& name : names) Run("send-keys -t 0 " + ShellQuote(name));
  }
  // With -l tmux sends the characters literally instead of looking the text up as a key name.
  void Type(const std::string& text) const { Run("send-keys -t 0 -l " + ShellQuote(text)); }
  std::string Row(int row) const {
    std::istringstream lines(Run("capture-pane -p -t 0"));
    std::string line;
    for (int r = 1; r <= row && std::getline(lines, line); ++r) {
    }
    return line;
  }
  // One letter per cell of a row (ASCII text): 'R' where it is shown in reverse video.
  std::string Reverse(int row) const {
    std::istringstream lines(Run("capture-pane -p -e -t 0"));
    std::string line;
    for (int r = 1; r <= row && std::getline(lines, line); ++r) {
    }
    std::string cells;
    bool reverse = false;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] != '\x1b') {
        cells += reverse ? 'R' : '.';
        ++i;
        continue;
      }
      // The search starts after ESC and the bracket, and the letter found ends the sequence. Only
      // m changes the state; other sequences are skipped without adding a cell.
      const std::size_t end = line.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      if (line[end] == 'm') {
        std::istringstream list(line.substr(i + 2, end - i - 2));
        std::string value;
        // An m without parameters is a full reset, like 0. Parameters apply in order, so "0;7"
        // ends in reverse.
        if (end == i + 2) reverse = false;
        while (std::getline(list, value, ';')) {
          const int v = std::atoi(value.c_str());
          if (v == 0) reverse = false;
          if (v == 7) reverse = true;
          if (v == 27) reverse = false;
        }
      }
      i = end + 1;
    }
    // tmux drops trailing blanks, so short rows are padded to the full width.
    cells.resize(80, '.');
    return cells;
  }
  // Gives row, then column, from tmux's zero-based x and y. Unreadable output yields (0, 0), which
  // matches no real cell.
  std::pair<int, int> Cursor() const {
    int x = -1, y = -1;
    std::sscanf(Run("display -p -t 0 '#{cursor_x},#{cursor_y}'").c_str(), "%d,%d", &x, &y);
    return {y + 1, x + 1};
  }
  // Polls until `done` holds (the probe has handled the keys sent); false at the test's
  // limit.
  bool Until(const std::function<bool()>& done) const { return e2e::WaitUntil(done); }
  bool Ended() const { return Run("display -p -t 0 '#{pane_dead}'").rfind("1", 0) == 0; }
  // Gives -1 if the probe is still running at the limit.
  int ExitStatus() const {
    if (!Until([&] { return Ended(); })) return -1;
    return std::atoi(Run("display -p -t 0 '#{pane_dead_status}'").c_str());
  }

 private:
  std::string socket_;
};

class EditFieldKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(std::filesystem::exists(kProbe)) << kProbe << " is not built";
  }
  e2e::TempDir dir;
  std::string Result() const { return e2e::ReadFile(dir / "result"); }
};

TEST_F(EditFieldKeys, WordMovesInsertDeleteAndBackspace) {
  ProbePane pane({dir / "result", "alpha beta"});
  ASSERT_TRUE(pane.Until([&] { return pane.Cursor() == std::make_pair(7, 24); }));
  EXPECT_EQ(pane.Row(7), std::string(23, ' ') + "alpha beta");

  // The text starts at column 24, so the b, six characters on, is at 30.
  pane.Keys({"End", "C-Left"});
  EXPECT_TRUE(pane.Until([&] { return pane.Cursor() == std::make_pair(7, 30); }))
      << "the cursor on the b of beta";
  pane.Keys({"IC"});
  pane.Type("new ");
  pane.Keys({"Home", "DC", "End", "BSpace"});
  const std::string edited = std::string(23, ' ') + "lpha new bet";
  // Text and cursor are polled together, since either could match midway through the keys. Twelve
  // characters from column 24 leave the cursor at 36.
  EXPECT_TRUE(pane.Until([&] {
    return pane.Row(7) == edited && pane.Cursor() == std::make_pair(7, 36);
  })) << pane.Row(7);
  EXPECT_FALSE(pane.Ended());

  pane.Keys({"Enter"});
  EXPECT_EQ(pane.ExitStatus(), 0);
  EXPECT_EQ(Result(), "13\n1\nlpha new bet\n");
}

TEST_F(EditFieldKeys, HighlightedDefaultAndItsFirstKey) {
  ProbePane pane({dir / "result", "NAME.HW", "-1"});
  ASSERT_TRUE(pane.Until([&] { return pane.Cursor() == std::make_pair(7, 31); }));
  EXPECT_EQ(pane.Row(7), std::string(23, ' ') + "NAME.HW");
  EXPECT_EQ(pane.Reverse(7), std::string(23, '.') + "RRRRRRR" + std::string(50, '.'));

  // The first key moves the cursor and removes the highlight but keeps the text.
  pane.Keys({"Left"});
  EXPECT_TRUE(pane.Until([&] { return pane.Cursor() == std::make_pair(7, 30); }));
  EXPECT_EQ(pane.Reverse(7), std::string(80, '.'));
  pane.Keys({"Right", "BSpace"});
  EXPECT_TRUE(pane.Until([&] { return pane.Row(7) == std::string(23, ' ') + "NAME.H"; }))
      << pane.Row(7);
  pane.Keys({"Escape"});
  EXPECT_EQ(pane.ExitStatus(), 0);
  EXPECT_EQ(Result(), "27\n0\nNAME.H\n");
}

}  // namespace
