#include "filter/threads.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

// The CPU time the control group allows, in cores rounded up; 0 when it sets no limit.
std::size_t QuotaCores() {
  long long quota = -1, period = 0;
  if (std::ifstream v2("/sys/fs/cgroup/cpu.max"); v2) {
    std::string first;
    v2 >> first >> period;
    if (first == "max" || !v2) return 0;
    quota = std::stoll(first);
  } else {
    std::ifstream("/sys/fs/cgroup/cpu/cpu.cfs_quota_us") >> quota;
    std::ifstream("/sys/fs/cgroup/cpu/cpu.cfs_period_us") >> period;
  }
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<std::size_t>((quota + period - 1) / period);
}

}  // namespace

std::size_t UsableCores() {
  std::size_t cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<std::size_t>(CPU_COUNT(&set));
  try {
    if (const std::size_t quota = QuotaCores(); quota != 0) cores = std::min(cores, quota);
  } catch (const std::exception&) {
    // an unreadable limit is no limit
  }
  return std::max<std::size_t>(cores, 1);
}
