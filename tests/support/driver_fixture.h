// For the run-flow and file-selection tests: a scratch directory as the current directory,
// and a platform on which keys can be typed ahead or only once the program waits.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/runstop.h"
#include "console/keys.h"
#include "driver/mainflow.h"
#include "support/files.h"
#include "support/scripted_platform.h"
#include "support/stop.h"

// Keys in `keys` are typed ahead: a poll finds them. A key in `later` is pressed only when
// the program waits for a key and nothing is typed ahead; pressing it can type further
// keys ahead (`typeAhead`). The console's screen is recorded at every key handed out.
class PacedPlatform : public ScriptedPlatform {
 public:
  struct Press {
    KeyString key;
    Bytes typeAhead;
  };
  std::deque<Press> later;
  const Console* console = nullptr;
  std::vector<std::pair<KeyString, Screen>> seen;  // each key with the screen it met

  void TypeLater(const Bytes& text) {
    for (char c : text) later.push_back({KeyString(1, c), {}});
  }
  void PressLater(int scanCode, const Bytes& typeAhead = {}) {
    KeyString k(2, '\0');
    k[1] = static_cast<char>(scanCode);
    later.push_back({k, typeAhead});
  }

  bool NextKey(bool wait, KeyString& key) override {
    if (keys.empty() && wait && !later.empty()) {
      key = later.front().key;
      Type(later.front().typeAhead);
      later.pop_front();
    } else if (!ScriptedPlatform::NextKey(wait, key)) {
      return false;
    }
    if (!key.empty() && console != nullptr) seen.emplace_back(key, console->screen);
    return true;
  }

  // The screen as it stood when the n-th key (0-based) was taken.
  const Screen& ScreenAtKey(std::size_t n) const { return seen.at(n).second; }
};

// One run's platform and context, with the clock at 10:00:00.50.
struct Session {
  PacedPlatform platform;
  RunContext context;
  Session() : context(MakeRunContext(platform)) {
    platform.console = &context.console;
    platform.now = TimeOfDay{10, 0, 0, 50};
  }
  Bytes Row(int row) const { return RowText(context.console.screen, row); }
  std::pair<int, int> Cursor() const { return {context.console.screen.cursorRow, context.console.screen.cursorColumn}; }
};

// A text padded with blanks to a full row.
inline Bytes Padded(Bytes text) {
  text.resize(80, ' ');
  return text;
}

// The names in the current directory, sorted.
inline std::vector<std::string> DirectoryNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test runs in a fresh scratch directory as the current directory.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    dir_ = scratch_.path;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(home_.c_str()), 0); }
  TempDir scratch_;
  std::string home_, dir_;
};
