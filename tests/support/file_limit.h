// A test's body run in a child process whose files may grow only so far.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

// Runs `body` in a child process whose files may grow to `bytes` at most: a write past the
// limit then fails (EFBIG) instead of ending the process with SIGXFSZ. Returns the exit
// status that the body gives (3 when the limit cannot be set, 6 when the body throws), or
// -1 when the child does not exit.
inline int ExitOfChildWithFileLimit(rlim_t bytes, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    int status = 3;
    if (setrlimit(RLIMIT_FSIZE, &limit) == 0) {
      try {
        status = body();
      } catch (...) {
        status = 6;
      }
    }
    _exit(status);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
