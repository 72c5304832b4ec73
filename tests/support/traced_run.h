// A run of a program under ptrace, held at the system calls a test picks: the test
// decides when each step of the run happens, and what happens to its files in between.
#pragma once
#include <sys/ptrace.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// How a traced run is started besides its program, directory, keys and arguments.
struct TracedOptions {
  std::string out = "/dev/null";  // standard output and standard error go to these files
  std::string err = "/dev/null";
  // Done in the child before the program starts (dropping privileges, say); false ends it.
  std::function<bool()> inChild;
};

struct TracedRun {
  pid_t pid = -1;
  pid_t held = -1;      // the thread stopped at the call picked last
  int wstatus = 0;      // how it ended
  std::string trouble;  // why it cannot be traced, or what went wrong

  // The program with `input` as its one argument, its output to /dev/null.
  TracedRun(const std::filesystem::path& program, const std::filesystem::path& dir, const std::filesystem::path& keys,
            const std::string& input)
      : TracedRun(program, dir, keys, std::vector<std::string>{input}) {}
  TracedRun(const std::filesystem::path& program, const std::filesystem::path& dir, const std::filesystem::path& keys,
            const std::vector<std::string>& args, const TracedOptions& options = {});
  // Kills a run that has not ended.
  ~TracedRun();
  TracedRun(const TracedRun&) = delete;
  TracedRun& operator=(const TracedRun&) = delete;

  bool Ended() const;
  // Lets the program run until the entry of the first system call (of any of its threads)
  // for which `pickThis` holds, and holds it there: true. False when it ended first. With
  // `exits`, `pickThis` is shown the ends of the system calls too (`op` tells which).
  bool RunUntil(const std::function<bool(pid_t, const __ptrace_syscall_info&)>& pickThis, bool exits = false);
  // Lets it run to its end.
  void Finish();
  void Kill();
};

// The name of the file that descriptor `fd` of thread `tid` is open on (its last part).
std::string FileOf(pid_t tid, std::uint64_t fd);

// A system call that writes into the file named `name` or into the new file written for it
// (at its end, or at a place: several threads write a regular output at places, many
// chunks in one write).
std::function<bool(pid_t, const __ptrace_syscall_info&)> WriteInto(const std::string& name);
