// The benchmark: makes its corpora, times the filter on them at several thread counts
// beside cat and the serial loop of the random source, checks every output byte for byte
// against the plain passes, and reports each target as met or MISSED.
// Usage: scrivlet_bench FILTER WORKDIR [MEGABYTES]   (BENCH_RUNS: runs of each figure, 5)
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"

namespace {

struct Measure {
  double seconds = 0;  // the median of the runs
  double cpu = 0;      // user and system time, the median
  long peakKiB = 0;    // the largest peak resident set of the runs
  long switches = 0;   // voluntary context switches, the median
  bool failed = false;
  bool same = true;  // every run's output is the plain passes' output
};

struct Once {
  double seconds = 0, cpu = 0;
  long peakKiB = 0, switches = 0;
  bool failed = false;
};

// The resident set of a running program, read from its /proc/PID/smaps_rollup every
// millisecond on a thread of its own, the largest kept. The kernel's own peak (ru_maxrss)
// is counted per core in batches that are added up late: with many threads it can fall
// more than a MiB short. smaps_rollup walks the page tables, and is exact.
class ResidentSampler {
 public:
  explicit ResidentSampler(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ResidentSampler(const ResidentSampler&) = delete;
  ResidentSampler& operator=(const ResidentSampler&) = delete;
  ~ResidentSampler() { Stop(); }

  // Ends the sampling; the largest resident set seen, in KiB (0 if none was read).
  long Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return peakKiB_;
  }

 private:
  void Run() {
    while (!done_) {
      char text[4096];
      const ssize_t got = pread(fd_, text, sizeof text - 1, 0);
      if (got > 0) {
        text[got] = '\0';
        if (const char* rss = std::strstr(text, "\nRss:")) peakKiB_ = std::max(peakKiB_, std::atol(rss + 5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int fd_ = -1;
  std::atomic<bool> done_{false};
  long peakKiB_ = 0;
  std::thread thread_;
};

// The output of copy `k` of a command run several times at once.
std::string CopyOut(const std::string& out, int k) { return k == 0 ? out : out + "." + std::to_string(k); }

// The k-th of the n parts that SplitAtLines cuts a file into.
std::string PartOf(const std::string& file, int n, int k) {
  return file + ".part" + std::to_string(n) + "." + std::to_string(k);
}

// Reads the file through, if the path names a regular file.
void ReadThrough(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  static std::vector<char> block(64 << 10);
  while (read(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

// Runs argv (its standard output to `out` when `redirect`), after removing `out`; with
// `copies` above 1, that many at once, each writing its own output (CopyOut), the argument
// `out` replaced by it, and, with `split`, each reading its own part of that file (PartOf)
// in its place. The time is until the last ends; CPU time and context switches are per
// copy. With `sample` (one copy), its resident set is also sampled while it runs; with
// `cpu` 0 or more, it runs on that CPU alone.
Once RunOnce(const std::vector<std::string>& args, const std::string& out, bool redirect, int copies = 1,
             bool sample = false, int cpu = -1, const std::string& split = "") {
  // The outputs of the run before are removed before the clock starts: freeing a large
  // file takes the kernel milliseconds, which are not the filter's.
  if (!out.empty()) {
    for (int k = 0; k < copies; ++k) unlink(CopyOut(out, k).c_str());
  }
  std::vector<std::vector<std::string>> argsOf(static_cast<std::size_t>(copies), args);
  for (int k = 0; k < copies; ++k) {
    for (std::string& a : argsOf[static_cast<std::size_t>(k)]) {
      if (!out.empty() && a == out) a = CopyOut(out, k);
      if (!split.empty() && a == split) a = PartOf(split, copies, k);
    }
  }
  // The files a run reads are read once before the clock starts, so that they come from the
  // page cache: a machine may give back the cache of files left alone for a while, and a
  // run would then time the disk.
  std::vector<std::string> inputs;
  for (int k = 0; k < copies; ++k) {
    const std::vector<std::string>& own = argsOf[static_cast<std::size_t>(k)];
    for (std::size_t i = 1; i < own.size(); ++i) {
      if ((out.empty() || own[i] != CopyOut(out, k)) &&
          std::find(inputs.begin(), inputs.end(), own[i]) == inputs.end()) {
        inputs.push_back(own[i]);
        ReadThrough(own[i]);
      }
    }
  }
  std::vector<pid_t> pids;
  sample &= copies == 1;
  // Closed when the program starts (or fails to): until then the child is a copy of this
  // process, and its pages are this process's.
  int started[2] = {-1, -1};
  if (sample && pipe2(started, O_CLOEXEC) != 0) sample = false;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < copies; ++k) {
    const std::string mine = CopyOut(out, k);
    std::vector<std::string>& own = argsOf[static_cast<std::size_t>(k)];
    std::vector<char*> argv;
    for (std::string& a : own) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(127);
      }
      if (redirect) {
        const int fd = open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
        close(fd);
      }
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    pids.push_back(pid);
  }
  std::unique_ptr<ResidentSampler> sampler;
  if (sample) {
    close(started[1]);
    char byte = 0;
    while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(started[0]);
    if (pids[0] > 0) sampler = std::make_unique<ResidentSampler>(pids[0]);
  }
  Once once;
  for (const pid_t pid : pids) {
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) {
      once.failed = true;
      continue;
    }
    once.cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    once.peakKiB = std::max(once.peakKiB, static_cast<long>(usage.ru_maxrss));
    once.switches += usage.ru_nvcsw;
    once.failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  once.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (sampler) once.peakKiB = std::max(once.peakKiB, sampler->Stop());
  once.cpu /= copies;
  once.switches /= copies;
  return once;
}

// A pipeline of programs, each stage's standard output the next one's input, the last one's
// going to /dev/null; the time is until the last ends. The peak resident set is that of the
// stage `measured`, which the benchmark starts itself.
Once RunPipeline(const std::vector<std::vector<std::string>>& stages, std::size_t measured) {
  for (const std::vector<std::string>& stage : stages) {
    for (std::size_t i = 1; i < stage.size(); ++i) ReadThrough(stage[i]);
  }
  std::vector<pid_t> pids;
  int input = -1;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < stages.size(); ++k) {
    int ends[2] = {-1, -1};
    const bool last = k + 1 == stages.size();
    if (!last && pipe2(ends, O_CLOEXEC) != 0) break;
    std::vector<std::string> own = stages[k];
    std::vector<char*> argv;
    for (std::string& a : own) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (input >= 0) dup2(input, 0);
      const int out = last ? open("/dev/null", O_WRONLY) : ends[1];
      if (out < 0 || dup2(out, 1) < 0) _exit(127);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    pids.push_back(pid);
    if (input >= 0) close(input);
    if (!last) close(ends[1]);
    input = ends[0];
  }
  Once once;
  once.failed = pids.size() != stages.size();
  for (std::size_t k = 0; k < pids.size(); ++k) {
    int status = 0;
    rusage usage{};
    if (pids[k] < 0 || wait4(pids[k], &status, 0, &usage) < 0) {
      once.failed = true;
      continue;
    }
    if (k == measured) once.peakKiB = usage.ru_maxrss;
    once.failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  once.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return once;
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 20), q(1 << 20);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0)
      return false;
    if (x.gcount() == 0) return true;
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One figure: a command run several times, its median taken; with `expected`, every
// output (`out`) is compared with that file.
struct Trial {
  std::vector<std::string> args;
  std::string out;
  bool redirect = false;
  std::string expected;
  int copies = 1;
  std::string split;  // with copies: the input each copy reads a part of
  // Pinned (pin 0 or more): each round on one CPU of `cpus`, the pin-th after the round's
  // first, so that trials of the same pin run on the same CPU in a round.
  int pin = -1;
  std::vector<Once> runs;
  Measure m;
};

// Runs the trials `runs` times each, one round through all of them after another, so that
// a machine whose load changes meets them all alike. Pinned trials run on the CPUs `cpus`.
void RunTrials(std::vector<Trial>& trials, int runs, const std::vector<int>& cpus) {
  for (int round = 0; round < runs; ++round) {
    for (Trial& t : trials) {
      const int cpu = t.pin < 0 || cpus.empty() ? -1 : cpus[static_cast<std::size_t>(3 * round + t.pin) % cpus.size()];
      // The resident set is sampled in the first round only: the walks of the page tables
      // take the program's memory lock, and the other rounds' times are left untouched.
      const Once once = RunOnce(t.args, t.out, t.redirect, t.copies, round == 0, cpu, t.split);
      t.runs.push_back(once);
      t.m.peakKiB = std::max(t.m.peakKiB, once.peakKiB);
      t.m.failed |= once.failed;
      for (int k = 0; k < t.copies && !t.expected.empty(); ++k) {
        t.m.same &= !once.failed && SameFiles(CopyOut(t.out, k), t.expected);
        if (k != 0) unlink(CopyOut(t.out, k).c_str());
      }
    }
  }
  for (Trial& t : trials) {
    std::vector<double> seconds, cpu, switches;
    for (const Once& once : t.runs) {
      seconds.push_back(once.seconds);
      cpu.push_back(once.cpu);
      switches.push_back(static_cast<double>(once.switches));
    }
    t.m.seconds = Median(seconds);
    t.m.cpu = Median(cpu);
    t.m.switches = static_cast<long>(Median(switches));
  }
}

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Cuts the file into n parts of about equal length, each but the last ending after an LF
// (a CR LF line end), the parts named by PartOf. The bytes go through a small block: the
// children of this process start with its resident set, which must stay small. False when
// it cannot.
bool SplitAtLines(const std::string& file, int n) {
  const long size = FileSize(file);
  std::ifstream in(file, std::ios::binary);
  if (size < 0 || !in) return false;
  std::vector<char> block(1 << 20);
  std::size_t have = 0, at = 0;  // the bytes in the block, and the next one to go
  auto fill = [&] {
    if (at < have) return true;
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    have = static_cast<std::size_t>(in.gcount());
    at = 0;
    return have > 0;
  };
  long done = 0;
  for (int k = 0; k < n; ++k) {
    std::ofstream part(PartOf(file, n, k), std::ios::binary);
    const long share = k + 1 < n ? size / n * (k + 1) : size;
    bool lineOpen = k + 1 < n;  // a part but the last goes on to the end of its line
    while (fill()) {
      std::size_t take = std::min(have - at, static_cast<std::size_t>(std::max(0L, share - done)));
      if (take == 0) {
        if (!lineOpen) break;
        const char* lf = static_cast<const char*>(std::memchr(block.data() + at, '\n', have - at));
        take = lf != nullptr ? static_cast<std::size_t>(lf - (block.data() + at)) + 1 : have - at;
        lineOpen = lf == nullptr;
      }
      part.write(block.data() + at, static_cast<std::streamsize>(take));
      at += take;
      done += static_cast<long>(take);
    }
    if (!part) return false;
  }
  return done == size;
}

struct Corpus {
  const char* name;
  std::string file;
  std::string plain;  // the plain passes' output
  double mb = 0;
  const char* lineEnds = nullptr;  // how its lines are read (--line-ends), when not as the program does
};

// The filter's options for how the corpus's lines are read.
std::vector<std::string> LineEndsOf(const Corpus& c) {
  if (c.lineEnds == nullptr) return {};
  return {"--line-ends", c.lineEnds};
}

// The targets, each printed with its figures as met or MISSED.
struct Targets {
  int missed = 0;
  void Report(bool met, const std::string& what, const std::string& figures) {
    std::printf("  %-74s %s  %s\n", what.c_str(), figures.c_str(), met ? "met" : "MISSED");
    missed += !met;
  }
};

std::string Format(const char* format, double a, double b = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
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
  const int runs = std::max(1, std::getenv("BENCH_RUNS") ? std::atoi(std::getenv("BENCH_RUNS")) : 5);
  setenv("LC_ALL", "C", 1);

  const std::string ini = dir + "/scrivlet.ini";
  const std::string stopIni = dir + "/stop.ini";
  std::ofstream(ini, std::ios::binary) << HandwritingIni();
  std::ofstream(stopIni, std::ios::binary) << HandwritingIni(true);
  const std::string out = dir + "/out.txt";

  cpu_set_t cpus;
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  std::vector<int> cpuList;  // the CPUs this process may run on
  for (int c = 0; c < CPU_SETSIZE && cores > 1; ++c) {
    if (CPU_ISSET(c, &cpus)) cpuList.push_back(c);
  }
  std::string shape = "?";
  if (std::FILE* p = popen((filter + " --threads-used").c_str(), "r")) {
    unsigned long threads = 0, chunk = 0;
    if (std::fscanf(p, "%lu %lu", &threads, &chunk) == 2)
      shape = std::to_string(threads) + " threads, chunks of " + std::to_string(chunk / 1024) + " KiB";
    pclose(p);
  }
  std::printf(
      "scrivlet benchmark: %zu MB per corpus, the median of %d runs, %d cores; the filter's own choice: %s\n"
      "(each run's input read through before its clock starts, so that it comes from the page cache)\n",
      megabytes, runs, cores, shape.c_str());
  const bool sameRules = !RunOnce({filter, "--same", ini}, "", false).failed;
  std::printf("rules: 12 ligatures, 30 equivalences, 20 preferences (6 word starts); scrivlet.ini %s\n",
              sameRules ? "loads as the rule set built in code" : "does NOT load as the rule set built in code");

  // The corpora.
  Corpus generated{"generated", dir + "/generated.txt", "", 0}, prose{"prose", dir + "/prose.txt", "", 0},
      oneLine{"one line", dir + "/oneline.txt", "", 0}, empty{"empty lines", dir + "/empty.txt", "", 0},
      shortLines{"short lines", dir + "/short.txt", "", 0}, mixed{"mixed shapes", dir + "/mixed.txt", "", 0};
  WriteCorpus(generated.file, size, "\r\n");
  WriteCorpus(shortLines.file, size, "\r\n", 1);
  const ProseSource source = WriteProse(prose.file, size);
  WriteCorpus(oneLine.file, size, "\n");
  oneLine.lineEnds = "dos";  // one single line, as the rules of CR and CR LF read it
  Corpus proseLineFeeds{"prose, LF", dir + "/prose-lf.txt", "", 0};
  if (source.files != 0) WriteWithLineFeeds(prose.file, proseLineFeeds.file);
  WriteEmptyLines(empty.file, size);
  WriteMixedShapes(mixed.file, size);
  std::printf("\ncorpora, made afresh (the output of the plain passes, one line after another, beside each):\n");
  std::vector<Corpus*> corpora = {&generated, &prose, &proseLineFeeds, &oneLine, &empty, &shortLines, &mixed};
  if (source.files == 0) {
    std::printf("  prose: no texts found in /usr/share/common-licenses\n");
    corpora.erase(corpora.begin() + 1, corpora.begin() + 3);
  }
  for (Corpus* c : corpora) {
    c->mb = static_cast<double>(FileSize(c->file)) / 1e6;
    c->plain = c->file + ".plain";
    std::vector<std::string> plainArgs = {filter, "--plain"};
    const std::vector<std::string> ends = LineEndsOf(*c);
    plainArgs.insert(plainArgs.end(), ends.begin(), ends.end());
    plainArgs.insert(plainArgs.end(), {ini, c->file, c->plain});
    const Once plain = RunOnce(plainArgs, c->plain, false);
    const char* what = c == &generated ? "English-like words, CR LF lines of up to 72 bytes"
                       : c == &prose   ? "license texts wrapped at 76 bytes, a blank line between paragraphs, CR LF"
                       : c == &proseLineFeeds ? "the prose with each CR LF an LF: an LF file"
                       : c == &oneLine        ? "the generated words with LF line ends, read as dos: one single line"
                       : c == &empty          ? "CR LF only"
                       : c == &shortLines     ? "the generated words, one a line, CR LF"
                                              : "stretches of eight line shapes, one after another";
    std::printf("  %-12s %6.1f MB  %s%s (plain passes %.1f s)\n", c->name, c->mb, what,
                plain.failed ? " PLAIN PASSES FAILED" : "", plain.seconds);
  }
  if (source.files != 0)
    std::printf("  (prose from %zu texts, %zu KB, repeated in shuffled paragraph order)\n", source.files,
                source.bytes / 1000);

  // Every figure, measured together.
  std::vector<Trial> trials;
  auto add = [&](std::vector<std::string> args, const std::string& expected = "", bool redirect = false) {
    Trial t;
    t.args = std::move(args);
    t.out = out;
    t.redirect = redirect;
    t.expected = expected;
    trials.push_back(std::move(t));
    return trials.size() - 1;
  };
  auto filterTrial = [&](const Corpus& c, std::size_t threads, const std::string& rules = "",
                         const std::string& chunk = "") {
    std::vector<std::string> args = {filter, "--threads", std::to_string(threads)};
    if (!chunk.empty()) args.insert(args.end(), {"--chunk", chunk});
    const std::vector<std::string> ends = LineEndsOf(c);
    args.insert(args.end(), ends.begin(), ends.end());
    args.insert(args.end(), {rules.empty() ? ini : rules, c.file, out});
    return add(args, c.plain);
  };
  const std::size_t all = static_cast<std::size_t>(cores);
  const Corpus* tabled[] = {&generated, source.files ? &prose : nullptr};
  std::size_t floorTrial[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if (tabled[i]) floorTrial[i] = add({filter, "--random-floor", tabled[i]->file, out});
  }
  // The floor and one thread of the filter one after the other on the same CPU, a CPU of
  // its own each round: the cores of a machine shared with others differ in speed, and
  // change, so two runs left to the scheduler may compare two cores instead of two loops.
  std::size_t pairedTrial[2][2] = {{0, 0}, {0, 0}};
  for (int i = 0; i < 2; ++i) {
    if (tabled[i] == nullptr) continue;
    pairedTrial[i][0] = add({filter, "--random-floor", tabled[i]->file, out});
    pairedTrial[i][1] = filterTrial(*tabled[i], 1);
    trials[pairedTrial[i][0]].pin = trials[pairedTrial[i][1]].pin = i;
  }
  std::vector<std::size_t> counts;
  for (std::size_t n : {1, 2, 4, 8}) {
    if (n < all) counts.push_back(n);
  }
  counts.push_back(all);
  std::vector<std::size_t> tableTrial[2];
  for (std::size_t n : counts) {
    for (int i = 0; i < 2; ++i) {
      if (tabled[i]) tableTrial[i].push_back(filterTrial(*tabled[i], n));
    }
  }
  // The machine's own limit on the speed-up: as many one-thread filters at once, sharing
  // nothing but the machine.
  std::vector<std::size_t> copiesTrial[2];
  for (std::size_t n : counts) {
    for (int i = 0; i < 2; ++i) {
      if (tabled[i] == nullptr || n == 1) continue;
      copiesTrial[i].push_back(filterTrial(*tabled[i], 1));
      trials.back().copies = static_cast<int>(n);
    }
  }
  // The same work split up: the input cut at line ends into as many parts as the row has
  // threads, a one-thread filter on each, all at once. The copies above run as long as one
  // thread does; these as long as the filter's own run at that many threads, and a run of a
  // few dozen milliseconds on all its cores at once is slower per byte on a machine shared
  // with others. Their outputs are not the whole input's and are not compared.
  std::vector<std::size_t> splitTrial[2];
  for (std::size_t n : counts) {
    for (int i = 0; i < 2; ++i) {
      if (tabled[i] == nullptr || n == 1) continue;
      const int parts = static_cast<int>(n);
      // Parts that cannot be made leave the runs to fail, and the row says so.
      if (!SplitAtLines(tabled[i]->file, parts)) std::fprintf(stderr, "cannot split %s\n", tabled[i]->file.c_str());
      splitTrial[i].push_back(add({filter, "--threads", "1", ini, tabled[i]->file, out}));
      trials.back().copies = parts;
      trials.back().split = tabled[i]->file;
    }
  }
  // The filter on as many cores as the row has threads, as on a machine with that many:
  // its own choice of threads, the calling thread among them.
  std::vector<std::size_t> onCoresTrial[2];
  for (std::size_t n : counts) {
    for (int i = 0; i < 2; ++i) {
      if (tabled[i] == nullptr || n == 1 || n == all) continue;
      onCoresTrial[i].push_back(
          add({filter, "--cores", std::to_string(n), ini, tabled[i]->file, out}, tabled[i]->plain));
    }
  }
  const std::size_t catGeneratedTrial = add({"cat", generated.file}, "", true);
  const std::size_t catOneLineTrial = add({"cat", oneLine.file}, "", true);
  const std::size_t oneLineOneTrial = filterTrial(oneLine, 1), oneLineAllTrial = filterTrial(oneLine, all);
  const std::size_t emptyOneTrial = filterTrial(empty, 1), emptyAllTrial = filterTrial(empty, all);
  // The same prose as an LF file, against its CR LF lines.
  std::size_t lineFeedsOneTrial = 0, lineFeedsAllTrial = 0;
  if (source.files != 0)
    lineFeedsOneTrial = filterTrial(proseLineFeeds, 1), lineFeedsAllTrial = filterTrial(proseLineFeeds, all);
  const std::size_t stopOneTrial = filterTrial(oneLine, 1, stopIni), stopAllTrial = filterTrial(oneLine, all, stopIni);
  // Many short lines: a list of lines for each chunk, which must stay small too.
  std::vector<std::size_t> shortTrial;
  for (std::size_t n : counts) shortTrial.push_back(filterTrial(shortLines, n));
  // Line shapes one after another: the rooms one shape grows, the next one finds.
  std::vector<std::size_t> mixedTrial;
  for (std::size_t n : counts) mixedTrial.push_back(filterTrial(mixed, n));
  // The progress row as on a terminal, on all cores, against the filter alone.
  std::vector<std::string> shownArgs = {filter, "--progress",   "--threads", std::to_string(all),
                                        ini,    generated.file, out};
  const std::size_t progressTrial = add(shownArgs, generated.plain);
  const char* chunks[] = {"4096", "1048576"};
  const std::size_t chunkTrial[] = {filterTrial(generated, all, "", chunks[0]),
                                    filterTrial(generated, all, "", chunks[1])};
  RunTrials(trials, runs, cpuList);

  bool allSame = true;
  int filterRuns = 0;
  long mostPeak = 0, mostSwitches = 0;
  for (std::size_t k = 0; k < trials.size(); ++k) {
    if (trials[k].expected.empty()) continue;
    allSame &= trials[k].m.same;
    filterRuns += runs;
    // Chunk sizes forced from outside are for the comparison of outputs only: the memory
    // is that of the chunks the filter chooses.
    if (k != chunkTrial[0] && k != chunkTrial[1]) mostPeak = std::max(mostPeak, trials[k].m.peakKiB);
  }
  auto measure = [&](std::size_t k) -> const Measure& { return trials[k].m; };
  auto mbs = [](const Corpus& c, const Measure& m) { return c.mb / m.seconds; };

  std::printf(
      "\nthe serial random-source loop: one step per letter, each after the one before, read and written in 64 KiB "
      "blocks\n");
  double floorSpeed[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if (tabled[i] == nullptr) continue;
    floorSpeed[i] = mbs(*tabled[i], measure(floorTrial[i]));
    std::printf("  %-12s %7.0f MB/s\n", tabled[i]->name, floorSpeed[i]);
  }
  // One thread against the floor on the same CPU: the median of the rounds' ratios.
  double pairedRatio[2] = {0, 0};
  if (!cpuList.empty()) {
    std::printf(
        "  against one thread of the filter, the two one after the other on the same CPU, another CPU each\n"
        "  round (the filter's speed over the loop's, the median of the rounds):\n");
  }
  for (int i = 0; i < 2 && !cpuList.empty(); ++i) {
    if (tabled[i] == nullptr) continue;
    const Trial& floorRuns = trials[pairedTrial[i][0]];
    const Trial& oneRuns = trials[pairedTrial[i][1]];
    std::vector<double> ratios;
    for (std::size_t r = 0; r < oneRuns.runs.size(); ++r)
      ratios.push_back(floorRuns.runs[r].seconds / oneRuns.runs[r].seconds);
    pairedRatio[i] = Median(ratios);
    std::printf("    %-12s %5.2fx  (filter %.0f MB/s, loop %.0f MB/s: the medians)%s\n", tabled[i]->name,
                pairedRatio[i], mbs(*tabled[i], oneRuns.m), mbs(*tabled[i], floorRuns.m),
                oneRuns.m.failed ? " FAILED"
                : oneRuns.m.same ? ""
                                 : " DIFFERS");
  }

  std::vector<Measure> table[2];
  std::printf(
      "\nthe filter by threads (MB/s, speed-up over one thread; per 100 MB: CPU seconds and voluntary context\n"
      "switches; peak memory):\n");
  std::printf("  %-8s", "threads");
  for (const Corpus* c : tabled) {
    if (c) std::printf("  %-50s", (std::string(c->name) + " (CR LF lines)").c_str());
  }
  std::printf("\n");
  for (std::size_t row = 0; row < counts.size(); ++row) {
    const std::size_t n = counts[row];
    std::printf("  %-8s", (std::to_string(n) + (n == all ? " (all)" : "")).c_str());
    for (int i = 0; i < 2; ++i) {
      if (tabled[i] == nullptr) continue;
      const Measure& m = measure(tableTrial[i][row]);
      table[i].push_back(m);
      const double switches = static_cast<double>(m.switches) * 100 / tabled[i]->mb;
      mostSwitches = std::max(mostSwitches, static_cast<long>(switches));
      std::printf("  %6.0f MB/s %5.2fx %5.2f s %5.0f cs %5.1f MiB%s        ", mbs(*tabled[i], m),
                  table[i].front().seconds / m.seconds, m.cpu * 100 / tabled[i]->mb, switches, m.peakKiB / 1024.0,
                  m.failed ? " FAILED"
                  : m.same ? ""
                           : " DIFFERS");
    }
    std::printf("\n");
  }

  // Rows of one-thread runs at once, as many as the row has threads: each on the whole input
  // (`split` false) or on its part of it. The speed-up is one thread's time for the bytes
  // they transform together over the time until the last ends; the CPU time is per 100 MB
  // transformed.
  auto atOnceRows = [&](const std::vector<std::size_t>* rowTrials, bool split, std::vector<double>* speedUps) {
    for (std::size_t row = 1; row < counts.size(); ++row) {
      const std::size_t n = counts[row];
      const double copies = split ? 1.0 : static_cast<double>(n);  // whole inputs transformed
      std::printf("  %-8s", (std::to_string(n) + (n == all ? " (all)" : "")).c_str());
      for (int i = 0; i < 2; ++i) {
        if (tabled[i] == nullptr) continue;
        const Measure& m = measure(rowTrials[i][row - 1]);
        const double speedUp = copies * table[i].front().seconds / m.seconds;
        speedUps[i].push_back(speedUp);
        std::printf("  %-12s %5.2fx %5.2f s%s", tabled[i]->name, speedUp,
                    m.cpu * static_cast<double>(n) / copies * 100 / tabled[i]->mb,
                    m.failed ? " FAILED"
                    : m.same ? ""
                             : " DIFFERS");
      }
      std::printf("\n");
    }
  };
  if (counts.size() > 1)
    std::printf(
        "\nthe machine's own limit: as many one-thread filters at once, each writing its own output (speed-up:\n"
        "that many times one thread's time over the time until the last ends; per 100 MB and copy: CPU seconds):\n");
  std::vector<double> copiesSpeedUp[2];
  atOnceRows(copiesTrial, false, copiesSpeedUp);
  if (counts.size() > 1)
    std::printf(
        "\nthe same work split up: the input cut at line ends into as many parts as the row has threads, a\n"
        "one-thread filter on each part, all at once, each writing its own output (speed-up: one thread's time on\n"
        "the whole input over the time until the last part ends; per 100 MB: CPU seconds, all parts together):\n");
  std::vector<double> splitSpeedUp[2];
  atOnceRows(splitTrial, true, splitSpeedUp);

  std::vector<double> onCoresSpeedUp[2];
  if (counts.size() > 2)
    std::printf(
        "\non that many cores only: the filter kept to as many cores as the row has threads, its own choice of\n"
        "threads, as on a machine with that many (speed-up over one thread; per 100 MB: CPU seconds and voluntary\n"
        "context switches):\n");
  for (std::size_t row = 1; row + 1 < counts.size(); ++row) {
    const std::size_t n = counts[row];
    std::printf("  %-8zu", n);
    for (int i = 0; i < 2; ++i) {
      if (tabled[i] == nullptr) continue;
      const Measure& m = measure(onCoresTrial[i][row - 1]);
      const double speedUp = table[i].front().seconds / m.seconds;
      onCoresSpeedUp[i].push_back(speedUp);
      const double switches = static_cast<double>(m.switches) * 100 / tabled[i]->mb;
      mostSwitches = std::max(mostSwitches, static_cast<long>(switches));
      std::printf("  %-12s %5.2fx %5.2f s %5.0f cs%s", tabled[i]->name, speedUp, m.cpu * 100 / tabled[i]->mb, switches,
                  m.failed ? " FAILED"
                  : m.same ? ""
                           : " DIFFERS");
    }
    std::printf("\n");
  }

  std::printf("\ncat against the filter on all cores:\n");
  const Measure& allGenerated = table[0].back();
  const Measure& catGenerated = measure(catGeneratedTrial);
  const Measure& catOneLine = measure(catOneLineTrial);
  const Measure& oneLineOne = measure(oneLineOneTrial);
  const Measure& oneLineAll = measure(oneLineAllTrial);
  std::printf("  %-12s cat %6.0f MB/s, filter %6.0f MB/s: %.2fx cat's time\n", "generated",
              mbs(generated, catGenerated), mbs(generated, allGenerated), allGenerated.seconds / catGenerated.seconds);
  std::printf("  %-12s cat %6.0f MB/s, filter %6.0f MB/s: %.2fx cat's time (one thread %.0f MB/s, peak %.1f MiB)\n",
              "one line", mbs(oneLine, catOneLine), mbs(oneLine, oneLineAll), oneLineAll.seconds / catOneLine.seconds,
              mbs(oneLine, oneLineOne), oneLineOne.peakKiB / 1024.0);

  std::printf("\nempty lines against prose, seconds per 100 MB:\n");
  const Measure& emptyOne = measure(emptyOneTrial);
  const Measure& emptyAll = measure(emptyAllTrial);
  const Corpus& against = source.files ? prose : generated;
  const Measure& againstOne = table[source.files ? 1 : 0].front();
  const Measure& againstAll = table[source.files ? 1 : 0].back();
  auto per100 = [](const Corpus& c, const Measure& m) { return m.seconds * 100 / c.mb; };
  std::printf("  one thread: empty lines %.3f s, %s %.3f s; all cores: empty lines %.3f s, %s %.3f s\n",
              per100(empty, emptyOne), against.name, per100(against, againstOne), per100(empty, emptyAll), against.name,
              per100(against, againstAll));

  std::printf("\nrules that can stop the run (one more ligature, of code 300), on the one line of LF line ends:\n");
  const Measure& stopOne = measure(stopOneTrial);
  const Measure& stopAll = measure(stopAllTrial);
  std::printf("  one thread %.0f MB/s, peak %.1f MiB; all cores %.0f MB/s, peak %.1f MiB (the line is read twice)\n",
              mbs(oneLine, stopOne), stopOne.peakKiB / 1024.0, mbs(oneLine, stopAll), stopAll.peakKiB / 1024.0);

  // An LF file: read line by line as its first line end tells, at the speed of the same
  // text with CR LF.
  double lineFeedsRatio[2] = {0, 0};  // its time over the CR LF file's: one thread, all cores
  long lineFeedsPeak = 0;
  const Measure* lineFeedsRuns[2] = {nullptr, nullptr};
  if (source.files != 0) {
    std::printf("\nan LF file against the same prose with CR LF line ends:\n");
    const std::size_t lineFeedsTrials[2] = {lineFeedsOneTrial, lineFeedsAllTrial};
    const Measure* crlf[2] = {&table[1].front(), &table[1].back()};
    for (int k = 0; k < 2; ++k) {
      const Measure& lf = measure(lineFeedsTrials[k]);
      lineFeedsRuns[k] = &lf;
      lineFeedsRatio[k] = lf.seconds / crlf[k]->seconds;
      lineFeedsPeak = std::max(lineFeedsPeak, lf.peakKiB);
      std::printf("  %-11s LF %5.0f MB/s, peak %.1f MiB; CR LF %5.0f MB/s, peak %.1f MiB: %.2fx the time%s\n",
                  k == 0 ? "one thread" : "all cores", mbs(proseLineFeeds, lf), lf.peakKiB / 1024.0,
                  mbs(prose, *crlf[k]), crlf[k]->peakKiB / 1024.0, lineFeedsRatio[k],
                  lf.failed ? " FAILED"
                  : lf.same ? ""
                            : " DIFFERS");
    }
  }

  // The program itself as a filter in a pipeline, on all cores, against cat in its place.
  const char* program = std::getenv("SCRIVLET_PROGRAM");
  double pipeRatio = 0;
  long pipePeak = 0;
  bool pipeFailed = program == nullptr;
  if (program != nullptr) {
    std::printf("\nthe program in a pipeline on all cores, against cat in its place (%s, %.0f MB):\n", generated.name,
                generated.mb);
    const std::vector<std::string> scrivletFile = {program, "-q", "-r", ini, "-c", generated.file};
    const std::vector<std::string> scrivletPipe = {program, "-q", "-r", ini, "-c"};
    const std::vector<std::string> catFile = {"cat", generated.file}, catPipe = {"cat"};
    const struct {
      const char* what;
      std::vector<std::vector<std::string>> stages, against;
      std::size_t measured;
    } pipelines[] = {
        {"scrivlet -c big.txt | cat", {scrivletFile, catPipe}, {catFile, catPipe}, 0},
        {"cat big.txt | scrivlet -c | cat", {catFile, scrivletPipe, catPipe}, {catFile, catPipe, catPipe}, 1}};
    for (const auto& line : pipelines) {
      std::vector<double> mine, theirs;
      long peak = 0;
      for (int round = 0; round < runs; ++round) {
        const Once a = RunPipeline(line.stages, line.measured), b = RunPipeline(line.against, line.measured);
        pipeFailed |= a.failed || b.failed;
        peak = std::max(peak, a.peakKiB);
        mine.push_back(a.seconds);
        theirs.push_back(b.seconds);
      }
      const double ratio = Median(mine) / Median(theirs);
      pipeRatio = std::max(pipeRatio, ratio);
      pipePeak = std::max(pipePeak, peak);
      std::printf("  %-32s %6.0f MB/s, with cat in its place %6.0f MB/s: %.2fx cat's time, peak %.1f MiB%s\n",
                  line.what, generated.mb / Median(mine), generated.mb / Median(theirs), ratio, peak / 1024.0,
                  pipeFailed ? " FAILED" : "");
    }
  }

  const struct {
    const char* title;
    const Corpus& corpus;
    const std::vector<std::size_t>& trials;
  } rows[] = {{"short lines (a word a line)", shortLines, shortTrial},
              {"mixed shapes (stretches of eight line shapes)", mixed, mixedTrial}};
  for (const auto& row : rows) {
    std::printf("\n%s, by threads: MB/s, voluntary context switches per 100 MB, peak memory\n ", row.title);
    for (std::size_t k = 0; k < counts.size(); ++k) {
      const Measure& m = measure(row.trials[k]);
      std::printf(" %zu: %.0f MB/s %.0f cs %.1f MiB%s%s", counts[k], mbs(row.corpus, m),
                  static_cast<double>(m.switches) * 100 / row.corpus.mb, m.peakKiB / 1024.0,
                  m.failed ? " FAILED"
                  : m.same ? ""
                           : " DIFFERS",
                  k + 1 < counts.size() ? ";" : "");
    }
    std::printf("\n");
  }

  const Measure& shown = measure(progressTrial);
  std::printf(
      "\nthe progress row drawn as on a terminal, all cores, generated: %.0f MB/s against %.0f MB/s, %+.1f%% of the "
      "time\n",
      mbs(generated, shown), mbs(generated, allGenerated), (shown.seconds / allGenerated.seconds - 1) * 100);

  std::printf("\nother chunk sizes, forced, all cores, generated:");
  for (int i = 0; i < 2; ++i) {
    const Measure& m = measure(chunkTrial[i]);
    std::printf("  %s bytes %.0f MB/s%s", chunks[i], mbs(generated, m), m.same ? "" : " DIFFERS");
  }
  std::printf("\n");

  std::printf("\ntargets:\n");
  Targets t;
  for (int i = 0; i < 2; ++i) {
    if (tabled[i] == nullptr) continue;
    // Judged on the same CPU where there are several; the runs left to the scheduler beside it.
    const double ratio = mbs(*tabled[i], table[i].front()) / floorSpeed[i];
    const double judged = cpuList.empty() ? ratio : pairedRatio[i];
    t.Report(judged >= 0.8, std::string("one thread at least 0.8x the serial random-source loop, ") + tabled[i]->name,
             cpuList.empty() ? Format("%.2fx", ratio) : Format("%.2fx on one CPU (%.2fx on any)", judged, ratio));
  }
  const double wanted[] = {1.8, 3.4, 6.0};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t n = std::size_t{2} << k;
    const auto at = std::find(counts.begin(), counts.end(), n);
    if (at == counts.end() && n != static_cast<std::size_t>(cores)) continue;
    const std::size_t index = static_cast<std::size_t>(at - counts.begin());
    std::string figures, limit, split, onCores;
    bool met = true;
    // Whether the runs at once, or the same work split up, miss the speed-up too wherever
    // the filter does: then the machine itself (other work on it, or its cores' shared
    // parts) keeps it from that.
    bool limitMissed = true, splitMissed = true;
    for (int i = 0; i < 2; ++i) {
      if (tabled[i] == nullptr) continue;
      const double speedUp = table[i].front().seconds / table[i][index].seconds;
      met &= speedUp >= wanted[k];
      if (speedUp < wanted[k]) {
        limitMissed &= copiesSpeedUp[i][index - 1] < wanted[k];
        splitMissed &= splitSpeedUp[i][index - 1] < wanted[k];
      }
      figures += Format("%.2fx ", speedUp);
      limit += Format(" %.2fx", copiesSpeedUp[i][index - 1]);
      split += Format(" %.2fx", splitSpeedUp[i][index - 1]);
      if (index + 1 < counts.size()) onCores += Format(" %.2fx", onCoresSpeedUp[i][index - 1]);
    }
    if (!onCores.empty()) figures += Format("(on %.0f cores only:", static_cast<double>(n)) + onCores + ") ";
    figures += Format("(%.0f one-thread runs at once:", static_cast<double>(n));
    figures += limit;
    figures += ") ";
    figures += Format("(the input split among %.0f of them:", static_cast<double>(n)) + split + ") ";
    if (!met && limitMissed) {
      figures += "(missed by the runs at once too: the machine's limit) ";
    } else if (!met && splitMissed) {
      figures += "(missed by the split runs too: the machine's limit for a run this short) ";
    }
    t.Report(met, Format("speed-up over one thread at least %.1fx at %.0f threads", wanted[k], static_cast<double>(n)),
             figures);
  }
  t.Report(mostSwitches <= 1000, "at most 1000 voluntary context switches per 100 MB, every thread count",
           Format("most %.0f", static_cast<double>(mostSwitches)));
  const double catRatio =
      std::max(allGenerated.seconds / catGenerated.seconds, oneLineAll.seconds / catOneLine.seconds);
  t.Report(catRatio <= 3, "all cores within 3x cat's time, CR LF lines and the one LF line", Format("%.2fx", catRatio));
  t.Report(mostPeak < 16 * 1024, "peak memory under 16 MiB in every run, rules that can stop included",
           Format("most %.1f MiB", mostPeak / 1024.0));
  t.Report(!pipeFailed && pipeRatio <= 3 && pipePeak < 16 * 1024,
           "the program in a pipeline within 3x cat's time, peak under 16 MiB",
           Format("%.2fx, %.1f MiB", pipeRatio, pipePeak / 1024.0));
  const bool emptyMet =
      per100(empty, emptyOne) <= per100(against, againstOne) && per100(empty, emptyAll) <= per100(against, againstAll);
  t.Report(emptyMet, std::string("empty lines no slower per byte than ") + against.name + ", one thread and all cores",
           Format("%.2fx %.2fx", per100(empty, emptyOne) / per100(against, againstOne),
                  per100(empty, emptyAll) / per100(against, againstAll)));
  if (source.files != 0) {
    t.Report(
        lineFeedsRatio[0] <= 1.1 && lineFeedsRatio[1] <= 1.1 && lineFeedsPeak < 16 * 1024,
        "an LF file within 1.1x its CR LF text's time, one thread and all cores",
        Format("%.2fx %.2fx", lineFeedsRatio[0], lineFeedsRatio[1]) + Format(", %.1f MiB", lineFeedsPeak / 1024.0));
  }
  std::string slowest;
  double worst = 0;
  const std::pair<const Measure*, const Measure*> pairs[] = {
      {&table[0].front(), &table[0].back()},
      {source.files ? &table[1].front() : nullptr, source.files ? &table[1].back() : nullptr},
      {&oneLineOne, &oneLineAll},
      {&emptyOne, &emptyAll},
      {&stopOne, &stopAll},
      {lineFeedsRuns[0], lineFeedsRuns[1]},
      {&measure(shortTrial.front()), &measure(shortTrial.back())},
      {&measure(mixedTrial.front()), &measure(mixedTrial.back())}};
  for (const auto& [one, all] : pairs) {
    if (one != nullptr) worst = std::max(worst, all->seconds / one->seconds);
  }
  // On one core, all cores is one thread: the two runs differ by the machine's noise alone.
  if (cores > 1) t.Report(worst <= 1, "no run slower on all cores than on one", Format("slowest all/one %.2fx", worst));
  t.Report(allSame && sameRules, "every output byte for byte the plain passes' output",
           std::to_string(filterRuns) + " runs");
  std::printf("\n%s\n", t.missed == 0 ? "all targets met" : (std::to_string(t.missed) + " targets MISSED").c_str());

  for (const Trial& trial : trials) {
    for (int k = 0; k < trial.copies && !trial.split.empty(); ++k) unlink(PartOf(trial.split, trial.copies, k).c_str());
  }
  for (Corpus* c : corpora) {
    unlink(c->file.c_str());
    unlink(c->plain.c_str());
  }
  unlink(out.c_str());
  unlink(ini.c_str());
  unlink(stopIni.c_str());
  return 0;
}
