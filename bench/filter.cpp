// The filter as the program runs it: the line loop of the run (FilterLines).
// Usage: scrivlet_bench_filter [--threads N] [--cores N] [--chunk BYTES] [--line-ends dos|unix|auto] [--plain]
//        [--progress] RULES INPUT OUTPUT
// (RULES: a scrivlet.ini, or "-" for the rule set built in code); --threads sets how many
// --line-ends reads the input's lines as the program's option of that name does (auto, as
// its first line end tells, by default).
// threads transform and --chunk the bytes of a chunk (the program's own choice by default);
// with --plain, one line after another through TransformLine instead of the prepared engine.
// scrivlet_bench_filter --same RULES tells whether the file loads as the rule set built in
// code; --threads-used prints the program's own choice of threads and chunk bytes;
// --random-floor INPUT OUTPUT runs the serial loop of the random source alone. With
// --progress the line loop reports its progress as on a terminal, the row drawn into memory.
// --cores N keeps the filter to the first N of the cores it may run on, as on a machine
// with that many.
#include "filter/filter.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/runstop.h"
#include "console/progress.h"
#include "corpus.h"
#include "engine/engine.h"
#include "engine/lcg.h"
#include "io/streams.h"
#include "rules/rules.h"

namespace {

RuleSet Load(const char* path) {
  LineReader ini = OpenReader(path);
  RuleSet rules = LoadRules(ini, [](const Bytes& entry) {
    std::fprintf(stderr, "Error in preference %s unequal lengths\n", entry.c_str());
    EndRun(1);
  });
  CloseReader(ini);
  return rules;
}

bool Same(const RuleSet& a, const RuleSet& b) {
  if (a.ligatures.size() != b.ligatures.size() || a.equivalences.size() != b.equivalences.size() ||
      a.preferences.size() != b.preferences.size() || a.wordStarts.size() != b.wordStarts.size())
    return false;
  for (std::size_t i = 0; i < a.ligatures.size(); ++i)
    if (a.ligatures[i].text != b.ligatures[i].text || a.ligatures[i].code != b.ligatures[i].code) return false;
  for (std::size_t i = 0; i < a.equivalences.size(); ++i)
    if (a.equivalences[i].codes != b.equivalences[i].codes ||
        a.equivalences[i].choiceCount != b.equivalences[i].choiceCount)
      return false;
  for (std::size_t i = 0; i < a.preferences.size(); ++i)
    if (a.preferences[i].pattern != b.preferences[i].pattern || a.preferences[i].codes != b.preferences[i].codes)
      return false;
  for (std::size_t i = 0; i < a.wordStarts.size(); ++i)
    if (a.wordStarts[i].pattern != b.wordStarts[i].pattern || a.wordStarts[i].preference != b.wordStarts[i].preference)
      return false;
  return true;
}

// Keeps the process to the first `cores` of the cores it may run on.
bool KeepToCores(std::size_t cores) {
  cpu_set_t allowed, kept;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  CPU_ZERO(&kept);
  for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<std::size_t>(CPU_COUNT(&kept)) < cores; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &kept);
  }
  return sched_setaffinity(0, sizeof kept, &kept) == 0;
}

// A terminal that keeps only the progress row; the clock is the real steady clock.
class RowOnlyPlatform : public Platform {
 public:
  Bytes row;
  int draws = 0;
  bool StdinIsConsole() const override { return true; }
  bool StdoutIsConsole() const override { return true; }
  bool NextKey(bool, KeyString& key) override {
    key.clear();
    return false;
  }
  void Show(const Screen&) override {}
  void WriteOut(const Bytes&) override {}
  void Bell() override {}
  TimeOfDay Now() override { return {}; }
  std::int64_t SteadyMilliseconds() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  }
  void ShowStatusRow(const Bytes& text) override {
    row = text;
    ++draws;
  }
  void WriteError(const Bytes&) override {}
  void Pause(int) override {}
  void Restore() override {}
};

// The floor of the draws: the input read and written in blocks, one step of the random
// source for every letter, each step after the one before, and the letter's case taken
// from the state, so that no step can be left out.
int RandomFloor(const char* inputPath, const char* outputPath) {
  const int in = open(inputPath, O_RDONLY);
  const int out = open(outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return 2;
  std::array<bool, 256> letter{};
  for (int c = 'a'; c <= 'z'; ++c) letter[c] = letter[c - 'a' + 'A'] = true;
  std::vector<unsigned char> block(kStreamBlock);
  std::uint32_t state = 0xd4f100;
  for (;;) {
    const ssize_t got = read(in, block.data(), block.size());
    if (got < 0) return 2;
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const unsigned char b = block[static_cast<std::size_t>(i)];
      if (!letter[b]) continue;
      state = LcgStep(state);
      block[static_cast<std::size_t>(i)] = static_cast<unsigned char>((b & ~0x20u) | ((state >> 18) & 0x20u));
    }
    if (write(out, block.data(), static_cast<std::size_t>(got)) != got) return 2;
  }
  close(in);
  return close(out) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--threads-used") == 0) {
    std::printf("%zu %zu\n", FilterThreads(FilterShape{}), FilterChunkBytes(FilterShape{}));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--same") == 0) {
    try {
      return Same(Load(argv[2]), HandwritingRules()) ? 0 : 1;
    } catch (const RunStop& stop) {
      std::fprintf(stderr, "stopped: %s\n", stop.message.c_str());
      return 1;
    }
  }
  if (argc == 4 && std::strcmp(argv[1], "--random-floor") == 0) return RandomFloor(argv[2], argv[3]);
  FilterShape shape;
  bool plain = false, progress = false;
  LineEnds lineEnds = LineEnds::automatic;
  for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0; ++argv, --argc) {
    if (std::strcmp(argv[1], "--plain") == 0) {
      plain = true;
    } else if (std::strcmp(argv[1], "--progress") == 0) {
      progress = true;
    } else if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
      shape.threads = std::strtoul(argv[2], nullptr, 10);
      ++argv, --argc;
    } else if (argc > 2 && std::strcmp(argv[1], "--cores") == 0) {
      if (!KeepToCores(std::strtoul(argv[2], nullptr, 10))) {
        std::perror("--cores");
        return 2;
      }
      ++argv, --argc;
    } else if (argc > 2 && std::strcmp(argv[1], "--chunk") == 0) {
      shape.chunkBytes = std::strtoul(argv[2], nullptr, 10);
      ++argv, --argc;
    } else if (argc > 2 && std::strcmp(argv[1], "--line-ends") == 0) {
      const std::string mode = argv[2];
      lineEnds = mode == "dos" ? LineEnds::dos : mode == "unix" ? LineEnds::unix : LineEnds::automatic;
      ++argv, --argc;
    } else {
      break;
    }
  }
  if (argc != 4) {
    std::fprintf(
        stderr,
        "usage: %s [--threads N] [--cores N] [--chunk BYTES] [--line-ends dos|unix|auto] [--plain] [--progress] "
        "RULES INPUT OUTPUT\n",
        argv[0]);
    return 2;
  }
  try {
    RuleSet rules;
    if (std::strcmp(argv[1], "-") == 0) {
      rules = HandwritingRules();
    } else {
      rules = Load(argv[1]);
    }
    LineReader reader = OpenReader(argv[2]);
    reader.lineEnds = lineEnds;
    LineWriter writer = CreateWriter(argv[3], &reader);
    RandomSource random;
    SeedRandom(random, SeedFromClock(10, 0, 0, 50));
    LineEngineHandle engine = PrepareEngine(rules);
    if (plain) {
      Bytes line;
      do {
        ReadLine(reader, line);
        line = TransformLine(line, rules, random);
        writer.lineFeeds = TextRule(reader) == LineRule::kLineFeeds;
        WriteLine(writer, line);
      } while (!AtEnd(reader));
    } else {
      RowOnlyPlatform terminal;
      ProgressRow row;
      if (progress) {
        row = StartProgress(terminal, argv[2], 0);
        shape.progress = [&row](std::uint64_t bytesRead) { ReportProgress(row, bytesRead); };
      }
      FilterLines(reader, writer, engine, random, shape);
      EndProgress(row);
    }
    CloseWriter(writer);
    CloseReader(reader);
  } catch (const RunStop& stop) {
    std::fprintf(stderr, "stopped: %s\n", stop.message.c_str());
    return 1;
  }
  return 0;
}
