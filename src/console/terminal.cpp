#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <string>

#include "common/cp437.h"
#include "common/signals.h"
#include "console/clock.h"
#include "console/keydecoder.h"
#include "console/renderer.h"

namespace {

// What the handlers of a crash and of the process exit need to put the terminal back. They
// may run at any moment, so this is set up once, before raw mode is entered, and only read
// afterwards (apart from the flags that say whether raw mode is wanted and on).
struct RestoreRecord {
  volatile std::sig_atomic_t wantRaw = 0;    // the run keeps the terminal in raw mode
  volatile std::sig_atomic_t rawActive = 0;  // raw mode is set now
  volatile std::sig_atomic_t drawing = 0;    // escape sequences were written to standard output
  bool linuxConsole = false;
  termios saved{};
  termios raw{};
  int fd = -1;
  // The bytes that blank the progress row while it shows, for the handlers to write before
  // the terminal is given back; `statusBlankLength` is 0 while it is being changed.
  char statusBlank[256] = {};
  volatile std::sig_atomic_t statusBlankLength = 0;
};
RestoreRecord gRestore;

// Nanoseconds the process has spent suspended (Ctrl+Z until fg), which the steady clock of
// the platform leaves out.
std::atomic<std::int64_t> gSuspendedNanoseconds{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Whether a terminal of that type can place its cursor: not a dumb one, nor one of no type.
bool AddressesItsCursor(const char* term) { return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0; }

// The actions the crash signals had before ours (the default, or a checker's handler).
struct sigaction gPreviousFatal[std::size(kFaultSignals)];

// The window size changed; the next wait for a key or Show redraws.
volatile std::sig_atomic_t gResized = 0;

// Waits until standard input has bytes or `timeoutMs` passes (-1: no limit), like poll.
// The stop signals (and with `redraws` a resize and the going on after a stop) are held
// back from the check of their flags until ppoll lets them in, so one that comes just
// before the wait still ends it (-1 with EINTR).
int WaitForInput(int timeoutMs, short& revents, bool redraws) {
  sigset_t hold, previous;
  sigemptyset(&hold);
  AddStopSignals(hold);
  sigaddset(&hold, SIGWINCH);
  sigaddset(&hold, SIGCONT);
  sigprocmask(SIG_BLOCK, &hold, &previous);
  int ready = -1;
  int error = EINTR;
  revents = 0;
  if (gStopSignal == 0 && !(redraws && (gResized || gContinued))) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    ready = ppoll(&p, 1, timeoutMs < 0 ? nullptr : &limit, &previous);
    error = errno;
    revents = p.revents;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return ready;
}

// Attributes, cursor shape and visibility back to the terminal's own.
constexpr char kResetSequence[] = "\x1b[0m\x1b[0 q\x1b[?25h";
constexpr char kLinuxResetSequence[] = "\x1b[0m\x1b[?0c\x1b[?25h";

// Writes all of `data`, riding out interruptions and a descriptor left non-blocking. Once
// a stop signal has come, a write that cannot go on (a pipe nobody reads) is given up, so
// that the run can end. SIGPIPE is ignored (InstallStopSignals): a screen whose reader has
// gone fails with EPIPE, taken as the screen being gone.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      if (gStopSignal != 0) return;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (gStopSignal != 0) return;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;  // the terminal or pipe is gone: nothing more can be shown
    }
  }
}

// The emergency way back, safe inside a signal handler: attributes and cursor reset, a line
// end, and the saved mode.
void RestoreInHandler() {
  if (gRestore.drawing) {
    const std::sig_atomic_t blank = gRestore.statusBlankLength;
    if (blank > 0) WriteAll(STDOUT_FILENO, gRestore.statusBlank, static_cast<std::size_t>(blank));
    if (gRestore.linuxConsole) {
      WriteAll(STDOUT_FILENO, kLinuxResetSequence, sizeof kLinuxResetSequence - 1);
    } else {
      WriteAll(STDOUT_FILENO, kResetSequence, sizeof kResetSequence - 1);
    }
    WriteAll(STDOUT_FILENO, "\r\n", 2);
    gRestore.drawing = 0;
  }
  if (gRestore.rawActive) {
    tcsetattr(gRestore.fd, TCSANOW, &gRestore.saved);
    gRestore.rawActive = 0;
  }
}

// After a stop: raw mode again (also when the shell set its own mode meanwhile), and the
// screen to be drawn anew at the next chance. Safe inside a signal handler. Run in the
// background, the terminal's driver stops the process here until it is in the foreground.
void ResumeInHandler() {
  if (gRestore.wantRaw) {
    int result;
    while ((result = tcsetattr(gRestore.fd, TCSANOW, &gRestore.raw)) != 0 && errno == EINTR) {
    }
    if (result == 0) gRestore.rawActive = 1;
  }
  gContinued = 1;
}

// Ctrl+Z (or SIGTSTP from outside): the terminal restored, then stopped as by default; on
// going on, raw mode again.
void OnSuspend(int) {
  const int savedErrno = errno;
  RestoreInHandler();
  struct sigaction byDefault {
  }, ours{};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGTSTP, &byDefault, &ours);
  sigset_t suspend, previous;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &suspend, &previous);
  const std::int64_t stopped = MonotonicNanoseconds();
  raise(SIGTSTP);  // the process stops here until SIGCONT
  gSuspendedNanoseconds += MonotonicNanoseconds() - stopped;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  ResumeInHandler();
  errno = savedErrno;
}

// SIGCONT from anywhere, also after a SIGSTOP the program could not see coming.
void OnContinue(int) {
  const int savedErrno = errno;
  ResumeInHandler();
  errno = savedErrno;
}

void OnFatalSignal(int signo) {
  RestoreInHandler();
  // Then the signal once more, to the action it had before: the process ends as it would
  // have without us.
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
    if (kFaultSignals[i] == signo) sigaction(signo, &gPreviousFatal[i], nullptr);
  }
  raise(signo);
}

void OnResize(int) { gResized = 1; }

void RestoreAtExit() { RestoreInHandler(); }

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // An own stack for the crash handler, so that a stack overflow can still be caught.
  static char alternateStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  struct sigaction fatal {};
  fatal.sa_handler = OnFatalSignal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_ONSTACK;
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
    sigaction(kFaultSignals[i], &fatal, &gPreviousFatal[i]);
  }
  struct sigaction resize {};
  resize.sa_handler = OnResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;  // file reads go on; only the wait for a key wakes up
  sigaction(SIGWINCH, &resize, nullptr);
  // Suspending and going on; file calls go on after them, only the wait for a key wakes up.
  // A SIGTSTP ignored from the start (a shell without job control) stays ignored.
  struct sigaction suspend {};
  suspend.sa_handler = OnSuspend;
  sigemptyset(&suspend.sa_mask);
  suspend.sa_flags = SA_RESTART;
  struct sigaction before {};
  if (sigaction(SIGTSTP, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
    sigaction(SIGTSTP, &suspend, nullptr);
  }
  struct sigaction resume {};
  resume.sa_handler = OnContinue;
  sigemptyset(&resume.sa_mask);
  resume.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &resume, nullptr);
  std::atexit(RestoreAtExit);
}

class TerminalPlatform;
// The one platform on the real terminal, for the redraw after going on from a stop.
TerminalPlatform* gTerminal = nullptr;
void RedrawAfterContinue();

class TerminalPlatform : public Platform {
 public:
  TerminalPlatform() {
    stdinConsole_ = isatty(STDIN_FILENO) == 1;
    stdoutTerminal_ = isatty(STDOUT_FILENO) == 1;
    const char* term = std::getenv("TERM");
    stdoutConsole_ = stdoutTerminal_ && AddressesItsCursor(term);
    utf8_ = LocaleIsUtf8();
    decoder_.utf8 = utf8_;
    decoder_.escapeWait = EscapeWaitMilliseconds(std::getenv("ESCDELAY"));
    gRestore.linuxConsole = term != nullptr && std::strcmp(term, "linux") == 0;
    render_.linuxConsole = gRestore.linuxConsole;
    InstallStopSignals();
    InstallHandlers();
    if (stdinConsole_ && tcgetattr(STDIN_FILENO, &gRestore.saved) == 0) {
      gRestore.fd = STDIN_FILENO;
      termios raw = gRestore.saved;
      raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
      raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
      // The terminal's driver still turns Ctrl+C, Ctrl+\ and Ctrl+Z (or whatever the user
      // set them to) into SIGINT, SIGQUIT and SIGTSTP, also while no key is read.
      raw.c_lflag |= ISIG;
      raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
      raw.c_cflag |= CS8;
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      gRestore.raw = raw;
      gRestore.wantRaw = 1;
      gRestore.rawActive = 1;
      // Keys typed ahead of the start stay waiting.
      if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) {
        gRestore.rawActive = 0;
        gRestore.wantRaw = 0;
      }
    }
    gTerminal = this;
    SetContinueAction(RedrawAfterContinue);
    if (!stdoutTerminal_ && stdinConsole_) {
      bellFd_ = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
  }

  ~TerminalPlatform() override {
    Restore();
    SetContinueAction(nullptr);
    gTerminal = nullptr;
    if (bellFd_ >= 0) close(bellFd_);
  }

  bool StdinIsConsole() const override { return stdinConsole_; }
  bool StdoutIsConsole() const override { return stdoutConsole_; }

  bool NextKey(bool wait, KeyString& key) override {
    key.clear();
    return stdinConsole_ ? NextTerminalKey(wait, key) : NextInputByte(key);
  }

  // Shows the screen at once where the terminal is large enough for it; on a smaller one
  // it waits for the next wait for a key (which shows the notice of the size needed), or
  // for the end of the run (which shows what fits).
  void Show(const Screen& screen) override {
    if (!stdoutConsole_) return;
    wanted_ = screen;
    shown_ = true;
    writtenSinceShow_.clear();
    int rows, columns;
    TerminalSize(rows, columns);
    if (!ScreenFits(rows, columns)) {
      pending_ = true;
      return;
    }
    // A resize since the last render may have scrambled what the terminal shows.
    if (gResized) Invalidate(render_);
    gResized = 0;
    Render(rows, columns);
  }

  // After going on from a stop, or after a resize: the whole screen drawn again, with the
  // progress row and then what was written straight to the terminal after it (the error
  // report), from the same cursor; on a terminal too small for it the notice of the size
  // it needs instead, unless such a report is there to be read.
  void Redraw() {
    gContinued = 0;
    if (!stdoutConsole_ || !shown_) return;
    int rows, columns;
    TerminalSize(rows, columns);
    if (!ScreenFits(rows, columns) && writtenSinceShow_.empty()) {
      ShowSizeNotice(rows, columns);
      return;
    }
    const Bytes written = writtenSinceShow_;
    Invalidate(render_);
    Render(rows, columns);
    if (written.empty()) return;
    WriteAll(STDOUT_FILENO, written.data(), written.size());
    writtenSinceShow_ = written;
    atLineStart_ = written.back() == '\r' || written.back() == '\n';
    Invalidate(render_);
  }

  void Refresh() override {
    if (!stdoutConsole_) return;
    if (gContinued || gResized || (pending_ && !noticeShown_)) {
      gResized = 0;
      Redraw();
    }
  }

  void WriteOut(const Bytes& bytes) override {
    if (bytes.empty()) return;
    if (!stdoutTerminal_) {
      WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
      return;
    }
    // The screen the text follows, as far as the terminal shows it.
    if (pending_) ShowWhatFits();
    // On the terminal the bytes show as the screen shows them; line ends act, and on a
    // terminal that shows the transcript so does a tab.
    Bytes out;
    for (char c : bytes) {
      const auto b = static_cast<std::uint8_t>(c);
      if (b == '\r' || b == '\n' || (b == '\t' && !stdoutConsole_)) {
        out.push_back(c);
      } else if (b == 7) {
        // the bell is rung below, not written into the text
      } else {
        AppendCellCharacter(out, b, utf8_);
      }
    }
    WriteAll(STDOUT_FILENO, out.data(), out.size());
    if (bytes.find('\a') != Bytes::npos) Bell();
    const char lastByte = bytes.back();
    atLineStart_ = lastByte == '\r' || lastByte == '\n';
    if (!stdoutConsole_) return;
    gRestore.drawing = 1;
    writtenSinceShow_ += out;
    Invalidate(render_);  // the terminal no longer shows the model
  }

  void Bell() override {
    if (stdoutTerminal_) {
      WriteAll(STDOUT_FILENO, "\a", 1);
    } else if (bellFd_ >= 0) {
      WriteAll(bellFd_, "\a", 1);
    }
  }

  TimeOfDay Now() override {
    std::string warning;
    const TimeOfDay now = SeedTimeOfDay(std::getenv("SOURCE_DATE_EPOCH"), warning);
    if (!warning.empty() && !warned_) {
      warned_ = true;
      // Said once; on the terminal that shows the screen only after the run.
      if (stdoutConsole_ && isatty(STDERR_FILENO) == 1) {
        lateWarning_ = warning;
      } else {
        WriteAll(STDERR_FILENO, warning.data(), warning.size());
      }
    }
    return now;
  }

  std::int64_t SteadyMilliseconds() override { return (MonotonicNanoseconds() - gSuspendedNanoseconds) / 1'000'000; }

  // The row is kept, and drawn whenever the screen is: while the terminal is too small it
  // waits for the redraw.
  void ShowStatusRow(const Bytes& text) override {
    if (!stdoutConsole_) return;
    status_ = text;
    if (pending_ || noticeShown_ || !render_.valid) return;
    int rows, columns;
    TerminalSize(rows, columns);
    DrawStatusRow(rows, columns);
  }

  void WriteError(const Bytes& line) override {
    const Bytes out = (utf8_ ? Cp437ToUtf8(line, false) : line) + "\n";
    WriteAll(STDERR_FILENO, out.data(), out.size());
  }

  void Pause(int milliseconds) override {
    if (milliseconds <= 0) return;
    timespec rest{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR && gStopSignal == 0) {
    }
  }

  void Restore() override {
    if (restored_) return;
    restored_ = true;
    // A terminal still too small at the end keeps what fits of the last screen.
    if (pending_) ShowWhatFits();
    gRestore.statusBlankLength = 0;
    if (stdoutTerminal_ && !stdoutConsole_ && !atLineStart_) WriteAll(STDOUT_FILENO, "\r\n", 2);
    if (stdoutConsole_ && gRestore.drawing) {
      // The cursor already stands at the model's cursor (placed by the last Show, or after
      // the text WriteOut left there): reset what the run changed, and let the shell go on
      // from the start of a line.
      Bytes out = gRestore.linuxConsole ? kLinuxResetSequence : kResetSequence;
      if (!atLineStart_) out += "\r\n";
      WriteAll(STDOUT_FILENO, out.data(), out.size());
      gRestore.drawing = 0;
    }
    gRestore.wantRaw = 0;
    if (gRestore.rawActive) {
      // A terminal that takes no more output cannot hold the end up: then at once.
      if (tcsetattr(gRestore.fd, TCSADRAIN, &gRestore.saved) != 0) {
        tcsetattr(gRestore.fd, TCSANOW, &gRestore.saved);
      }
      gRestore.rawActive = 0;
    }
    if (!lateWarning_.empty()) WriteAll(STDERR_FILENO, lateWarning_.data(), lateWarning_.size());
  }

 private:
  // Redirected input: each byte is one ordinary key (an LF Enter); false at the end of the
  // input.
  bool NextInputByte(KeyString& key) {
    for (;;) {
      while (inputNext_ < inputBytes_.size()) {
        if (KeyOfInputByte(inputKeys_, inputBytes_[inputNext_++], key)) return true;
      }
      if (inputEnded_) return false;
      short revents = 0;
      if (WaitForInput(-1, revents, false) < 0) {
        if (errno != EINTR && errno != EAGAIN) inputEnded_ = true;
        if (gStopSignal != 0) return true;  // the caller's stop check ends the run
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        inputBytes_.assign(buffer, static_cast<std::size_t>(n));
        inputNext_ = 0;
      } else if (n < 0 && errno == EINTR) {
        if (gStopSignal != 0) return true;  // the caller's stop check ends the run
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        poll(&p, 1, -1);
      } else {
        inputEnded_ = true;
      }
    }
  }

  // The next key. A wait for a key on a terminal too small for the screen shows the notice
  // of the size needed and goes on only once it fits; keys typed meanwhile stay queued.
  bool NextTerminalKey(bool wait, KeyString& key) {
    for (;;) {
      if (gContinued || gResized || (wait && pending_ && !noticeShown_)) {
        gResized = 0;  // a resize redraws at once
        Redraw();
      }
      const bool held = wait && noticeShown_;
      if (!held && !keys_.empty()) {
        key = std::move(keys_.front());
        keys_.pop_front();
        return true;
      }
      if (gStopSignal != 0) return true;  // an empty key: the caller's stop check fires
      if (inputEnded_) return false;
      const bool pending = AwaitsKeyTimeout(decoder_);
      const int timeout = pending ? decoder_.escapeWait : wait ? -1 : 0;
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int ready = WaitForInput(timeout, p.revents, true);
      if (ready < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        inputEnded_ = true;
        continue;
      }
      if (ready == 0) {
        if (pending) {
          KeyTimeout(decoder_, keys_);
          continue;
        }
        return true;  // nothing waiting
      }
      if ((p.revents & POLLIN) == 0) {  // hung up or failed: no key will come
        inputEnded_ = true;
        continue;
      }
      char buffer[256];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        FeedKeyBytes(decoder_, Bytes(buffer, static_cast<std::size_t>(n)), keys_);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        inputEnded_ = true;
      }
    }
  }

  // The terminal's size; 80x25 when it cannot be asked.
  static void TerminalSize(int& rows, int& columns) {
    rows = kRows;
    columns = kColumns;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      rows = size.ws_row;
      columns = size.ws_col;
    }
  }

  // Brings the terminal up to the screen last shown (clipped to its size), and after a
  // full redraw the progress row with it.
  void Render(int rows, int columns) {
    const bool full = !render_.valid || render_.terminalRows != rows || render_.terminalColumns != columns;
    const Bytes out = RenderScreen(render_, wanted_, rows, columns, utf8_);
    pending_ = false;
    noticeShown_ = false;
    if (full) statusDrawn_ = false;  // the terminal was cleared
    if (!out.empty()) {
      gRestore.drawing = 1;
      WriteAll(STDOUT_FILENO, out.data(), out.size());
    }
    atLineStart_ = wanted_.cursorColumn == 1;
    if (full) DrawStatusRow(rows, columns);
  }

  // The last screen as far as a terminal too small for it shows it.
  void ShowWhatFits() {
    int rows, columns;
    TerminalSize(rows, columns);
    Invalidate(render_);
    Render(rows, columns);
  }

  void ShowSizeNotice(int rows, int columns) {
    if (noticeShown_ && noticeRows_ == rows && noticeColumns_ == columns) return;
    gRestore.statusBlankLength = 0;
    const Bytes out = RenderSizeNotice(render_, rows, columns);
    gRestore.drawing = 1;
    WriteAll(STDOUT_FILENO, out.data(), out.size());
    noticeShown_ = true;
    noticeRows_ = rows;
    noticeColumns_ = columns;
  }

  // The progress row as it stands, and the bytes that blank it for the handlers.
  void DrawStatusRow(int rows, int columns) {
    gRestore.statusBlankLength = 0;
    if (status_.empty() && !statusDrawn_) return;
    const Bytes out = RenderStatusRow(render_, status_, rows, columns, utf8_);
    WriteAll(STDOUT_FILENO, out.data(), out.size());
    statusDrawn_ = !status_.empty();
    if (!statusDrawn_) return;
    const Bytes blank = RenderStatusRow(render_, {}, rows, columns, utf8_);
    if (blank.empty() || blank.size() > sizeof gRestore.statusBlank) return;
    std::memcpy(gRestore.statusBlank, blank.data(), blank.size());
    gRestore.statusBlankLength = static_cast<std::sig_atomic_t>(blank.size());
  }

  bool stdinConsole_ = false;
  bool stdoutTerminal_ = false;  // standard output is a terminal
  bool stdoutConsole_ = false;   // and one that shows the screen
  bool utf8_ = false;
  bool restored_ = false;
  bool atLineStart_ = true;
  bool shown_ = false;  // a screen was given to Show: wanted_ holds the last one
  Screen wanted_;
  bool pending_ = false;      // the terminal does not show wanted_ yet (it is too small)
  bool noticeShown_ = false;  // the terminal shows the notice of the size needed, for this size:
  int noticeRows_ = 0, noticeColumns_ = 0;
  Bytes status_;              // the progress row's text, empty while it is blank
  bool statusDrawn_ = false;  // the terminal shows a progress row
  Bytes writtenSinceShow_;    // the terminal bytes WriteOut wrote since then
  bool inputEnded_ = false;
  bool warned_ = false;
  std::string lateWarning_;  // for standard error once the terminal is restored
  int bellFd_ = -1;
  KeyDecoder decoder_;
  std::deque<KeyString> keys_;
  RenderState render_;
  Bytes inputBytes_;
  std::size_t inputNext_ = 0;
  InputByteKeys inputKeys_;
};

void RedrawAfterContinue() {
  if (gTerminal != nullptr) gTerminal->Redraw();
}

}  // namespace

std::unique_ptr<Platform> MakeTerminalPlatform() { return std::make_unique<TerminalPlatform>(); }
