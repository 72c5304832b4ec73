// The filter as the program runs it: the line loop of the run (FilterLines).
// Usage: scrivlet_bench_filter [--threads N] [--plain] RULES INPUT OUTPUT (RULES: a
// scrivlet.ini, or "-" for the rule set built in code); --threads sets how many threads
// transform (the program's own choice by default); with --plain, one line after another
// through TransformLine instead of the prepared engine. scrivlet_bench_filter --same RULES
// tells whether the file loads as the rule set built in code; --threads-used prints how
// many threads the program's own choice is. With --progress the line loop reports its
// progress as on a terminal, the row drawn into memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/runstop.h"
#include "console/progress.h"
#include "corpus.h"
#include "engine/engine.h"
#include "filter/batch.h"
#include "filter/filter.h"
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
    if (a.wordStarts[i].pattern != b.wordStarts[i].pattern ||
        a.wordStarts[i].preference != b.wordStarts[i].preference)
      return false;
  return true;
}

// A terminal that keeps only the progress row: the clock is the real steady clock.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--threads-used") == 0) {
    BatchWorkersHandle workers;
    StartBatchWorkers(workers);
    std::printf("%zu\n", BatchThreads(workers));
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
  std::size_t threads = 0;
  if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
    threads = std::strtoul(argv[2], nullptr, 10);
    argv += 2, argc -= 2;
  }
  const bool plain = argc == 5 && std::strcmp(argv[1], "--plain") == 0;
  if (plain) ++argv, --argc;
  const bool progress = argc == 5 && std::strcmp(argv[1], "--progress") == 0;
  if (progress) ++argv, --argc;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s RULES INPUT OUTPUT\n", argv[0]);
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
    LineWriter writer = CreateWriter(argv[3], &reader);
    RandomSource random;
    SeedRandom(random, SeedFromClock(10, 0, 0, 50));
    LineEngineHandle engine = PrepareEngine(rules);
    if (plain) {
      Bytes line;
      do {
        ReadLine(reader, line);
        line = TransformLine(line, rules, random);
        WriteLine(writer, line);
      } while (!AtEnd(reader));
    } else {
      FilterShape shape{threads};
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
