// The benchmark: makes its corpora, then times cat, sed with the ligature substitutions,
// and the filter on each, side by side, and reports speed and peak memory.
// Usage: scrivlet_bench FILTER WORKDIR [MEGABYTES]
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "corpus.h"

namespace {

struct Measure {
  double seconds = 1e30;  // best of the runs
  long peakKiB = 0;       // largest peak resident set of the runs
  bool failed = false;
};

// Runs argv, with standard output sent to `out` when `redirect`, after removing `out`;
// the wall time and the child's peak resident memory.
Measure RunOnce(const std::vector<std::string>& args, const std::string& out, bool redirect) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (!out.empty()) unlink(out.c_str());
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (redirect) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
      close(fd);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  Measure m;
  m.seconds = std::chrono::duration<double>(end - start).count();
  m.peakKiB = usage.ru_maxrss;
  m.failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  return m;
}

Measure Best(const std::vector<std::string>& args, const std::string& out, bool redirect, int runs) {
  Measure best;
  for (int i = 0; i < runs; ++i) {
    const Measure m = RunOnce(args, out, redirect);
    best.seconds = std::min(best.seconds, m.seconds);
    best.peakKiB = std::max(best.peakKiB, m.peakKiB);
    best.failed |= m.failed;
  }
  return best;
}

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILTER WORKDIR [MEGABYTES]\n", argv[0]);
    return 2;
  }
  const std::string filter = argv[1];
  const std::string dir = argv[2];
  const std::size_t megabytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100;
  const std::size_t size = megabytes * 1000 * 1000;
  const int runs = 3;

  const std::string ini = dir + "/scrivlet.ini";
  std::ofstream(ini, std::ios::binary) << HandwritingIni();
  std::vector<std::string> sedArgs = {"sed"};
  for (const LigatureText& l : kHandwritingLigatures) {
    char script[32];
    std::snprintf(script, sizeof script, "s/%s/\\x%02x/g", l.text, l.code);
    sedArgs.push_back("-e");
    sedArgs.push_back(script);
  }
  setenv("LC_ALL", "C", 1);

  struct Corpus {
    const char* name;
    const char* file;
    const char* lineEnd;
    double catLimit;     // the filter within this factor of cat
    double sedFactor;    // and this much faster than sed (0: not a target)
    double memoryLimit;  // peak memory in KiB (0: a factor of the file size instead)
    double memoryFactor;
  };
  const Corpus corpora[] = {
      {"CR LF lines", "crlf.txt", "\r\n", 8, 10, 8 * 1024, 0},
      {"LF only (one line)", "lf.txt", "\n", 10, 0, 0, 4},
  };

  std::printf("scrivlet benchmark: %zu MB per corpus, best of %d runs\n", megabytes, runs);
  cpu_set_t cpus;
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::string threads = "?";
  if (std::FILE* p = popen((filter + " --threads-used").c_str(), "r")) {
    char text[32] = {};
    if (std::fgets(text, sizeof text, p)) threads = std::to_string(std::strtoul(text, nullptr, 10));
    pclose(p);
  }
  std::printf("filter: %s threads transforming on %d cores; \"one thread\": line after line on one\n",
              threads.c_str(), cores);
  const bool sameRules = !RunOnce({filter, "--same", ini}, "", false).failed;
  std::printf("rules: 12 ligatures, 30 equivalences, 20 preferences (6 word starts); scrivlet.ini %s\n",
              sameRules ? "loads as the rule set built in code" : "does NOT load as the rule set built in code");
  bool allMet = sameRules;
  for (const Corpus& c : corpora) {
    const std::string in = dir + "/" + c.file;
    const std::string out = dir + "/out.txt";
    WriteCorpus(in, size, c.lineEnd);
    const double mb = static_cast<double>(FileSize(in)) / 1e6;

    const Measure cat = Best({"cat", in}, out, true, runs);
    sedArgs.push_back(in);
    const Measure sed = Best(sedArgs, out, true, runs);
    sedArgs.pop_back();
    const Measure one = Best({filter, "--threads", "1", ini, in, out}, out, false, runs);
    const Measure run = Best({filter, ini, in, out}, out, false, runs);
    const Measure shown = Best({filter, "--progress", ini, in, out}, out, false, runs);
    const long outSize = FileSize(out);
    // The same output through the plain passes, byte for byte.
    const std::string plainOut = dir + "/plain.txt";
    const bool plainRan = !RunOnce({filter, "--plain", ini, in, plainOut}, plainOut, false).failed;
    const bool same = plainRan && !RunOnce({"cmp", "-s", out, plainOut}, "", false).failed;
    unlink(plainOut.c_str());

    std::printf("\n%s: %.1f MB\n", c.name, mb);
    std::printf("  %-10s %7.0f MB/s  %8.3f s  peak %7.1f MiB%s\n", "cat", mb / cat.seconds, cat.seconds,
                cat.peakKiB / 1024.0, cat.failed ? "  FAILED" : "");
    std::printf("  %-10s %7.0f MB/s  %8.3f s  peak %7.1f MiB%s\n", "sed", mb / sed.seconds, sed.seconds,
                sed.peakKiB / 1024.0, sed.failed ? "  FAILED" : "");
    std::printf("  %-10s %7.0f MB/s  %8.3f s  peak %7.1f MiB%s\n", "one thread", mb / one.seconds, one.seconds,
                one.peakKiB / 1024.0, one.failed ? "  FAILED" : "");
    std::printf("  %-10s %7.0f MB/s  %8.3f s  peak %7.1f MiB%s\n", "filter", mb / run.seconds, run.seconds,
                run.peakKiB / 1024.0, run.failed || outSize <= 0 ? "  FAILED" : "");

    std::printf("  %-10s %7.0f MB/s  %8.3f s  peak %7.1f MiB%s\n", "+ progress", mb / shown.seconds, shown.seconds,
                shown.peakKiB / 1024.0, shown.failed ? "  FAILED" : "");
    std::printf("  progress row on: %+.1f%% of the filter's time\n", (shown.seconds / run.seconds - 1) * 100);
    std::printf("  filter output %s the plain passes' output\n", same ? "is byte for byte" : "DIFFERS from");
    const double slower = run.seconds / cat.seconds;
    const double faster = sed.seconds / run.seconds;
    const double memoryLimit = c.memoryLimit ? c.memoryLimit : c.memoryFactor * mb * 1e6 / 1024;
    const bool catOk = slower <= c.catLimit;
    const bool sedOk = c.sedFactor == 0 || faster >= c.sedFactor;
    const bool memOk = run.peakKiB < memoryLimit;
    std::printf("  filter/cat time %.2fx (target <= %.0fx: %s)\n", slower, c.catLimit, catOk ? "met" : "MISSED");
    if (c.sedFactor)
      std::printf("  filter speed %.1fx sed's (target >= %.0fx: %s)\n", faster, c.sedFactor, sedOk ? "met" : "MISSED");
    else
      std::printf("  filter speed %.1fx sed's\n", faster);
    std::printf("  filter peak memory %.1f MiB (target < %.1f MiB: %s)\n", run.peakKiB / 1024.0,
                memoryLimit / 1024, memOk ? "met" : "MISSED");
    allMet &= catOk && sedOk && memOk && !run.failed && outSize > 0 && same;
    unlink(in.c_str());
    unlink(out.c_str());
  }
  unlink(ini.c_str());
  std::printf("\n%s\n", allMet ? "all targets met" : "some targets MISSED");
  return 0;
}
