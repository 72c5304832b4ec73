#include "support/proc.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/process.h"

namespace fs = std::filesystem;

namespace {

// The text of a file under /proc, empty when it cannot be opened; a read that fails stops
// it (the process or the thread it tells of may end between the open and the read, which
// then fails with ESRCH).
std::string ProcText(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text = ReadAll(fd);
  close(fd);
  return text;
}

// The name at `address` in the memory of the process whose /proc directory is `proc`.
std::string NameAt(const std::string& proc, unsigned long long address) {
  std::ifstream memory(proc + "/mem", std::ios::binary);
  memory.seekg(static_cast<std::streamoff>(address));
  std::string name;
  std::getline(memory, name, '\0');
  return name;
}

}  // namespace

bool WaitsForAKey(pid_t pid) {
  std::istringstream in(ProcText("/proc/" + std::to_string(pid) + "/syscall"));
  std::string number, fds, count, timeout;
  in >> number >> fds >> count >> timeout;
  return number == std::to_string(SYS_ppoll) && timeout == "0x0";
}

bool WaitsOn(pid_t pid, long number, const fs::path& file) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // The listing may fail midway as the process ends: that is the end of the threads.
  std::error_code listing;
  for (fs::directory_iterator it(proc + "/task", listing), end; !listing && it != end; it.increment(listing)) {
    const fs::directory_entry& task = *it;
    // A sleeping thread, in the call's number and arguments.
    const std::string stat = ProcText(task.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close, 3, ") S") != 0) continue;
    std::istringstream call(ProcText(task.path() / "syscall"));
    long nr = -1;
    unsigned long long args[2] = {0, 0};
    if (!(call >> nr) || nr != number || !(call >> std::hex >> args[0] >> args[1])) continue;
    if (file.empty()) return true;
    if (number == SYS_openat) {
      if (fs::path(NameAt(proc, args[1])).filename() == file.filename()) return true;
    } else {
      std::error_code ec;
      const fs::path open = fs::read_symlink(proc + "/fd/" + std::to_string(args[0]), ec);
      if (!ec && open == fs::canonical(file, ec)) return true;
    }
  }
  return false;
}

char ProcessState(pid_t pid) {
  const std::string stat = ProcText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool SignalPending(pid_t pid, int signo) {
  std::istringstream status(ProcText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
    if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (signo - 1))) return true;
  }
  return false;
}

pid_t ChildOf(pid_t pid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
  return static_cast<pid_t>(std::atoi(ProcText(task + "/children").c_str()));
}

std::pair<int, int> TerminalQueues(const std::string& tty) {
  const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {-1, -1};
  int in = -1, out = -1;
  if (ioctl(fd, TIOCINQ, &in) != 0) in = -1;
  if (ioctl(fd, TIOCOUTQ, &out) != 0) out = -1;
  close(fd);
  return {in, out};
}
