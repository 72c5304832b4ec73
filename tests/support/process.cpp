/*
 * Starts a child from a Launch, waits for it and turns its wait status into an Outcome, with
 * helpers for shell commands and for dropping privileges. Spawn builds argv and the environment,
 * forks, and in the child sets streams, directory, signals and limits, in that order, before the
 * optional inChild and trace steps and the exec. A failed step reaches the parent only as an exit
 * status. Reap then polls the process id that Spawn returned until the child ends or the test's
 * deadline passes.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "support/waiting.h"

extern char** environ;

namespace {

// The environment of a launch, as `NAME=value` words.
std::vector<std::string> EnvironmentOf(const Launch& launch) {
  std::vector<std::string> words;
  // Inherited words that `env` sets again are dropped, so no name appears twice. A name in both
  // `unset` and `env` ends up set, because `env` is added after the filter.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string word = *entry;
    const std::string name = word.substr(0, word.find('='));
    bool dropped = launch.env.count(name) != 0;
    for (const std::string& gone : launch.unset) dropped = dropped || gone == name;
    if (!dropped) words.push_back(word);
  }
  for (const auto& [name, value] : launch.env) words.push_back(name + "=" + value);
  return words;
}

// The pointers lead into the strings' own buffers, so `words` must outlive them unchanged. The
// closing null is the end mark that exec needs.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: the streams on 0, 1 and 2 (or the terminal), then the closed ones. The
// descriptors they came from are closed, so that the program holds no more than these.
bool SetStreams(const Launch& launch) {
  if (launch.terminal >= 0) {
    // login_tty starts a new session and closes the descriptor it is given once that is copied to
    // 0, 1 and 2. It gets a duplicate, and the original is closed separately.
    const int terminal = dup(launch.terminal);
    if (terminal < 0 || login_tty(terminal) != 0) return false;
    if (launch.terminal > 2) close(launch.terminal);
  } else {
    const Stream* streams[3] = {&launch.in, &launch.out, &launch.err};
    int fds[3];
    for (int k = 0; k < 3; ++k) {
      const int flags = k == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
      fds[k] = streams[k]->fd >= 0 ? streams[k]->fd : open(streams[k]->path.c_str(), flags, 0666);
      if (fds[k] < 0) return false;
    }
    // A dup2 copy loses close-on-exec, but dup2 onto the same number changes nothing, so there the
    // flag is cleared by hand.
    for (int k = 0; k < 3; ++k) {
      // A descriptor already in its place stays open across the start of the program.
      if (fds[k] == k ? fcntl(k, F_SETFD, 0) != 0 : dup2(fds[k], k) != k) return false;
    }
    for (int k = 0; k < 3; ++k) {
      if (fds[k] > 2) close(fds[k]);
    }
  }
  for (int fd : launch.closed) close(fd);
  return true;
}

// In the child: the signals in their default actions, none blocked, and the limits.
bool SetSignalsAndLimits(const Launch& launch) {
  // Ignored signals and the blocked mask survive an exec, so both are reset here. The calls for
  // SIGKILL and SIGSTOP fail, which does no harm.
  for (int signo = 1; signo < NSIG; ++signo) signal(signo, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (launch.fileSizeLimit != RLIM_INFINITY) {
    const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  }
  if (launch.memoryLimit != RLIM_INFINITY) {
    const rlimit limit{launch.memoryLimit, launch.memoryLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  }
  if (launch.oneCore) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
  }
  return true;
}

}  // namespace

pid_t Spawn(const Launch& launch) {
  // Everything the child needs is made here: after the fork it only makes system calls.
  std::vector<std::string> argv = launch.argv, env = EnvironmentOf(launch);
  const std::vector<char*> argvPointers = Pointers(argv), envPointers = Pointers(env);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Streams are opened before chdir, so a relative stream path counts from the test's directory,
  // not from `launch.dir`.
  if (!SetStreams(launch) || (!launch.dir.empty() && chdir(launch.dir.c_str()) != 0) || !SetSignalsAndLimits(launch)) {
    _exit(125);
  }
  // The streams are already open by now, so a child that drops its privileges here keeps files the
  // new user could not open.
  if (launch.inChild && !launch.inChild()) _exit(126);
  if (launch.traced) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(124);
    raise(SIGSTOP);
  }
  // The name is looked up in the PATH of the test's own environment, not in one set through
  // `launch.env`.
  execvpe(argvPointers[0], argvPointers.data(), envPointers.data());
  // _exit skips the exit handlers and stdio buffers copied from the test, which would otherwise
  // run or be written twice.
  _exit(127);
}

Outcome OutcomeOf(int wstatus) {
  Outcome outcome;
  // SIGKILL (9) gives status 137. A wait status that is neither an exit nor a death by signal
  // leaves the status at -1.
  if (WIFSIGNALED(wstatus)) {
    outcome.signaled = true;
    outcome.signal = WTERMSIG(wstatus);
    outcome.status = 128 + outcome.signal;
  } else if (WIFEXITED(wstatus)) {
    outcome.status = WEXITSTATUS(wstatus);
  }
  return outcome;
}

Outcome Reap(pid_t pid, const std::function<void()>& meanwhile) {
  int wstatus = 0;
  rusage usage{};
  bool timedOut = false;
  // wait4 gives 0 while the child runs. It is asked before the clock, so a child that has ended is
  // reported as such even past the deadline. `meanwhile` replaces the sleep and has to take some
  // time itself, or this loop spins.
  for (pid_t ended; (ended = wait4(pid, &wstatus, WNOHANG, &usage)) != pid;) {
    if (ended < 0) return Outcome{};  // no child of this test
    if (std::chrono::steady_clock::now() > TestDeadline()) {
      timedOut = true;
      kill(pid, SIGKILL);
      wait4(pid, &wstatus, 0, &usage);
      break;
    }
    if (meanwhile) {
      meanwhile();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  Outcome outcome = OutcomeOf(wstatus);
  outcome.timedOut = timedOut;
  outcome.maxRssKb = usage.ru_maxrss;
  return outcome;
}

std::string Describe(const Outcome& o) {
  const std::string end = o.timedOut   ? "timed out"
                          : o.signaled ? "killed by signal " + std::to_string(o.signal)
                                       : "status " + std::to_string(o.status);
  return end + "; stdout: '" + o.out + "'";
}

std::string ReadAll(int fd) {
  std::string bytes;
  // A child writing through an inherited descriptor shares its offset and leaves it at the end,
  // hence the rewind.
  lseek(fd, 0, SEEK_SET);
  char block[65536];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
  return bytes;
}

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  // A single quote closes the word, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'. An empty word becomes ''.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Capture(const std::string& command, int* status) {
  std::string text;
  int ended = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char block[4096];
    for (size_t n; (n = fread(block, 1, sizeof block, pipe)) > 0;) text.append(block, n);
    ended = pclose(pipe);
  }
  // This is the wait status from pclose, so exit status 3 arrives as 768; it is -1 when the pipe
  // could not be opened.
  if (status != nullptr) *status = ended;
  return text;
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + ShellQuote(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// The user id goes last: once it is given up, the process may no longer change its groups.
bool BecomeNobody() { return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0; }

bool CanBecomeNobody() {
  if (geteuid() != 0) return false;
  const pid_t pid = fork();
  // Tried in a forked child, since the drop cannot be undone. A setuid(0) that still succeeds
  // counts as failure.
  if (pid == 0) _exit(BecomeNobody() && setuid(0) != 0 ? 0 : 1);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

bool HandToNobody(const std::filesystem::path& dir) {
  bool all = chown(dir.c_str(), kNobody, kNobody) == 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // lchown changes a symbolic link itself, not its target. `all` stands last so that a failed
    // entry does not keep later ones from being tried.
    all = lchown(it->path().c_str(), kNobody, kNobody) == 0 && all;
  }
  return all && !ec;
}
