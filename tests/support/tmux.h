// A command in a tmux pane of 80x25 on a tmux server of its own: keys go in by their tmux
// names, and the screen, the cursor, the terminal's mode and the command's exit status are
// read back. The pane stays after the command ends, so its last screen can be read.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

// Whether tmux is installed.
bool HaveTmux();

struct PaneOptions {
  std::string dir;  // where the command runs; the pane's own directory when empty
  // The command typed into an interactive shell (sh -i), so that Ctrl+Z stops it alone and
  // `fg` takes it up again; the last steps are typed once it has ended.
  bool jobControl = false;
  bool markEnd = false;  // "AFTER" printed where the shell's output goes on after it
};

class TmuxPane {
 public:
  // Runs the shell command `command` in a UTF-8 locale and UTC, no core file. The terminal's
  // mode is saved (stty -g) before and after it, and its exit status; the shell's own
  // messages are dropped, the command's standard error is the pane.
  explicit TmuxPane(const std::string& command, const PaneOptions& options = {});
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Runs one tmux command on this server and returns its output.
  std::string Run(const std::string& arguments) const;
  // Keys by their tmux names (Enter, Escape, Left, BSpace, C-z, ...), sent at once.
  void Keys(const std::vector<std::string>& names) const;
  // Text typed literally.
  void Type(const std::string& text) const;
  // A line typed into the interactive shell of a pane with job control.
  void Command(const std::string& line) const;

  // The 25 rows of the pane, as UTF-8, trailing blanks removed; with `escapes`, with the
  // escape sequences of their attributes.
  std::vector<std::string> Rows(bool escapes = false) const;
  std::string Row(int row) const;
  // One letter per cell of a row: 'R' where it is shown in reverse video, '.' elsewhere.
  std::string Reverse(int row) const;
  // The cursor as 1-based row and column.
  std::pair<int, int> Cursor() const;
  // A value tmux formats for the pane (#{cursor_flag}, ...).
  std::string Display(const std::string& format) const;

  // Polls until `done` holds; false once the test's limit has passed.
  bool WaitFor(const std::function<bool()>& done) const;
  // Waits until `text` stands in the row.
  bool WaitForRow(int row, const std::string& text) const;
  // Whether the command waits for a key, every key sent has been read by it, and everything
  // it wrote has been read by the terminal: the pane then shows the screen the key waits on.
  bool WaitsForAKey() const;
  // Waits until the command waits for a key (false when it ends first, or at the limit).
  bool Settle() const;

  bool Ended() const;
  // Waits for the command to end and gives its exit status, 128 + n after signal n (-1 when
  // it does not end by the test's limit). The pane shows everything it wrote by then.
  int ExitStatus() const;

  // The terminal of the pane (asked once: it stays the pane's).
  const std::string& Tty() const;
  // The process id of the command: the child of the pane's shell (0 while there is none).
  pid_t Pid() const;
  // The terminal's mode now, and before and after the command, as stty -g gives them.
  std::string Mode() const;
  std::string ModeBefore() const { return ReadFile(state_ / "before"); }
  std::string ModeAfter() const { return ReadFile(state_ / "after"); }
  // The directory of the pane's own files.
  const std::string& StateDir() const { return state_.path; }

 private:
  TempDir state_;
  std::string socket_;
  bool jobControl_ = false;
  mutable std::string tty_;  // the pane's terminal, once asked
  mutable pid_t shell_ = 0;  // the pane's shell, once asked
};
