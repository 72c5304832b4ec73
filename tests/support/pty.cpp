/*
 * Runs a child on a pseudo-terminal and gathers its output in `screen`. Start opens the pair and
 * spawns the child on the slave side; the waiting methods all read the master through Drain, so
 * the child's writes keep moving. Once End or Ended has reaped the child, `pid` is -1, which keeps
 * the destructor from killing a process that reuses the number.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "support/waiting.h"

PtyRun::~PtyRun() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
}

bool PtyRun::Start(Launch launch) {
  winsize size{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return false;
  // The child must not inherit the master: it would then hold both ends of its own terminal.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  if (tcgetattr(slave, &before) != 0) return false;
  launch.terminal = slave;
  pid = Spawn(launch);
  return pid > 0;
}

bool PtyRun::WaitFor(const std::string& text) {
  // The whole screen is searched, so text split over two reads is found, and text from before the
  // call counts too.
  while (screen.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > TestDeadline()) return false;
    Drain(20);
  }
  return true;
}

bool PtyRun::ReadUntil(const std::function<bool()>& done) {
  while (!done()) {
    if (std::chrono::steady_clock::now() > TestDeadline()) return false;
    Drain(2);
  }
  return true;
}

void PtyRun::Drain(int milliseconds) {
  pollfd p{master, POLLIN, 0};
  // At most one read of 4096 bytes per call; the time limit applies only to the wait for the first
  // byte.
  if (poll(&p, 1, milliseconds) > 0) {
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) screen.append(buffer, static_cast<std::size_t>(n));
  }
}

Outcome PtyRun::End() {
  Outcome outcome = Reap(pid, [this] { Drain(5); });
  pid = -1;
  Drain(5);
  outcome.out = screen;
  return outcome;
}

bool PtyRun::Ended(Outcome& outcome) {
  int wstatus = 0;
  if (pid <= 0 || waitpid(pid, &wstatus, WNOHANG) != pid) return false;
  pid = -1;
  outcome = OutcomeOf(wstatus);
  return true;
}

bool PtyRun::ModeNow(termios& mode) const { return tcgetattr(slave, &mode) == 0; }

bool SameMode(const termios& a, const termios& b) {
  // Compared field by field; the line speeds are left out.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}
