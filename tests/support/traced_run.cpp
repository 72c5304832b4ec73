/*
 * Starts a program under ptrace and moves it from one system call to the next until a predicate
 * picks one. The constructor takes the child's first stop and sets the tracing options; RunUntil
 * then resumes the held thread, answers the stops that follow and leaves the picked thread
 * stopped. The end status goes to wstatus, where Ended looks for it. Linux accepts ptrace requests
 * only from the tracing thread, so one thread must make all these calls.
 */
#include "support/traced_run.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "support/process.h"

TracedRun::TracedRun(const std::filesystem::path& program, const std::filesystem::path& dir,
                     const std::filesystem::path& keys, const std::vector<std::string>& args,
                     const TracedOptions& options) {
  Launch launch;
  launch.argv = {program.string()};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.dir = dir.string();
  launch.in.path = keys.string();
  launch.out.path = options.out;
  launch.err.path = options.err;
  launch.inChild = options.inChild;
  launch.traced = true;
  // A sanitized build looks for leaks at its end, which cannot be done under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set are kept; the appended one comes last and so wins over an earlier
  // detect_leaks.
  launch.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
  pid = Spawn(launch);
  if (pid < 0) {
    trouble = std::string("cannot start the program: ") + std::strerror(errno);
  } else if (waitpid(pid, &wstatus, 0) != pid || !WIFSTOPPED(wstatus)) {
    trouble = "cannot trace: the program did not stop for it";
  } else if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                    PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0) {
    trouble = std::string("cannot trace: ") + std::strerror(errno);
  } else {
    held = pid;
  }
}

TracedRun::~TracedRun() {
  if (pid > 0 && !Ended()) Kill();
}

bool TracedRun::Ended() const { return held < 0 && (WIFEXITED(wstatus) || WIFSIGNALED(wstatus)); }

bool TracedRun::RunUntil(const std::function<bool(pid_t, const __ptrace_syscall_info&)>& pickThis, bool exits) {
  // While one thread was held, the others could run on to their own next stop, which waits for the
  // waitpid below.
  if (held > 0) ptrace(PTRACE_SYSCALL, held, nullptr, nullptr);
  held = -1;
  for (;;) {
    int status = 0;
    // Takes any child of the test process, so another child that ends meanwhile is collected here
    // too.
    const pid_t tid = waitpid(-1, &status, __WALL);
    if (tid < 0) {
      trouble = "lost the traced program";
      return false;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      // The end of a single thread is not the end of the run.
      if (tid != pid) continue;
      wstatus = status;
      return false;
    }
    int deliver = 0;
    const int stop = WSTOPSIG(status);
    // PTRACE_O_TRACESYSGOOD adds the 0x80 bit, which tells system call stops from plain SIGTRAP.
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
    // With 0 no signal is delivered, so the SIGTRAP and SIGSTOP stops that tracing brings do not
    // reach the program.
    ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
}

void TracedRun::Finish() {
  RunUntil([](pid_t, const __ptrace_syscall_info&) { return false; });
}

void TracedRun::Kill() {
  kill(pid, SIGKILL);
  held = -1;
  // Each traced thread's end is collected, the process's own last.
  for (int status = 0; waitpid(-1, &status, __WALL) >= 0;) {
    if (WIFSIGNALED(status) || WIFEXITED(status)) wstatus = status;
  }
}

std::string FileOf(pid_t tid, std::uint64_t fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd), ec)
      .filename()
      .string();
}

std::function<bool(pid_t, const __ptrace_syscall_info&)> WriteInto(const std::string& name) {
  return [name](pid_t tid, const __ptrace_syscall_info& call) {
    const auto nr = call.entry.nr;
    // Reads the entry part of the info, so it belongs in a RunUntil without exits.
    if (nr != SYS_write && nr != SYS_pwrite64 && nr != SYS_pwritev) return false;
    const std::string file = FileOf(tid, call.entry.args[0]);
    return file == name || file.rfind("." + name + ".scrivlet-", 0) == 0;
  };
}
