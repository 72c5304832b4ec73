// A run of the built program under ptrace, held at the system calls a test picks: the test
// decides when each step of the run happens, and what happens to its files in between.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// How a traced run is started besides its program, directory, keys and arguments.
struct TracedOptions {
  std::string out = "/dev/null";  // standard output and standard error go to these files
  std::string err = "/dev/null";
  // Done in the child before the program starts (dropping privileges, say); false ends it.
  std::function<bool()> inChild;
};

struct TracedRun {
  pid_t pid = -1;
  pid_t held = -1;  // the thread stopped at the call picked last
  int wstatus = 0;  // how it ended
  std::string trouble;  // why it cannot be traced, or what went wrong

  // The program with `input` as its one argument, its output to /dev/null.
  TracedRun(const std::filesystem::path& program, const std::filesystem::path& dir,
            const std::filesystem::path& keys, const std::string& input)
      : TracedRun(program, dir, keys, std::vector<std::string>{input}) {}

  TracedRun(const std::filesystem::path& program, const std::filesystem::path& dir,
            const std::filesystem::path& keys, const std::vector<std::string>& args,
            const TracedOptions& options = {}) {
    pid = fork();
    if (pid == 0) {
      const int in = open(keys.c_str(), O_RDONLY);
      const int out = open(options.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err = open(options.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(125);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (options.inChild && !options.inChild()) _exit(126);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(124);
      // A sanitized build looks for leaks at its end, which cannot be done under ptrace.
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
      raise(SIGSTOP);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (waitpid(pid, &wstatus, 0) != pid || !WIFSTOPPED(wstatus)) {
      trouble = "cannot trace: the program did not stop for it";
    } else if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                      PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC |
                          PTRACE_O_EXITKILL) != 0) {
      trouble = std::string("cannot trace: ") + std::strerror(errno);
    } else {
      held = pid;
    }
  }
  ~TracedRun() {
    if (pid > 0 && Ended() == false) Kill();
  }
  TracedRun(const TracedRun&) = delete;
  TracedRun& operator=(const TracedRun&) = delete;
  bool Ended() const { return held < 0 && (WIFEXITED(wstatus) || WIFSIGNALED(wstatus)); }

  // Lets the program run until the entry of the first system call (of any of its threads)
  // for which `pickThis` holds, and holds it there: true. False when it ended first. With
  // `exits`, `pickThis` is shown the ends of the system calls too (`op` tells which).
  bool RunUntil(const std::function<bool(pid_t, const __ptrace_syscall_info&)>& pickThis, bool exits = false) {
    if (held > 0) ptrace(PTRACE_SYSCALL, held, nullptr, nullptr);
    held = -1;
    for (;;) {
      int status = 0;
      const pid_t tid = waitpid(-1, &status, __WALL);
      if (tid < 0) {
        trouble = "lost the traced program";
        return false;
      }
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        if (tid != pid) continue;
        wstatus = status;
        return false;
      }
      int deliver = 0;
      const int stop = WSTOPSIG(status);
      if (stop == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
            (info.op == PTRACE_SYSCALL_INFO_ENTRY || (exits && info.op == PTRACE_SYSCALL_INFO_EXIT)) &&
            pickThis(tid, info)) {
          held = tid;
          return true;
        }
      } else if (stop != SIGTRAP && stop != SIGSTOP) {
        deliver = stop;  // a signal of its own: passed on
      }
      ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
  }
  // Lets it run to its end.
  void Finish() {
    RunUntil([](pid_t, const __ptrace_syscall_info&) { return false; });
  }
  void Kill() {
    kill(pid, SIGKILL);
    held = -1;
    // Each traced thread's end is collected, the process's own last.
    for (int status = 0; waitpid(-1, &status, __WALL) >= 0;) {
      if (WIFSIGNALED(status) || WIFEXITED(status)) wstatus = status;
    }
  }
};

// The name of the file that descriptor `fd` of thread `tid` is open on (its last part).
inline std::string FileOf(pid_t tid, std::uint64_t fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd), ec)
      .filename()
      .string();
}

// A system call that writes into the file named `name` or into the new file written for it
// (at its end, or at a place: several threads write a regular output at places, many
// chunks in one write).
inline auto WriteInto(const std::string& name) {
  return [name](pid_t tid, const __ptrace_syscall_info& call) {
    const auto nr = call.entry.nr;
    if (nr != SYS_write && nr != SYS_pwrite64 && nr != SYS_pwritev) return false;
    const std::string file = FileOf(tid, call.entry.args[0]);
    return file == name || file.rfind("." + name + ".scrivlet-", 0) == 0;
  };
}

}  // namespace e2e
