// The filter as the program runs it: the line loop of the run (FilterLines).
// Usage: scrivlet_bench_filter [--threads N] [--plain] RULES INPUT OUTPUT (RULES: a
// scrivlet.ini, or "-" for the rule set built in code); --threads sets how many threads
// transform (the program's own choice by default); with --plain, one line after another
// through TransformLine instead of the prepared engine. scrivlet_bench_filter --same RULES
// tells whether the file loads as the rule set built in code; --threads-used prints how
// many threads the program's own choice is.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/runstop.h"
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
      FilterLines(reader, writer, engine, random, {threads});
    }
    CloseWriter(writer);
    CloseReader(reader);
  } catch (const RunStop& stop) {
    std::fprintf(stderr, "stopped: %s\n", stop.message.c_str());
    return 1;
  }
  return 0;
}
