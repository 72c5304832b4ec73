#include "filter/filter.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "support/random_rules.h"
#include "support/temp_files.h"

namespace {

// A shape of the line loop: how many threads, the bytes of a chunk.
FilterShape ShapeOf(std::size_t threads, std::size_t chunk = 0) {
  FilterShape shape;
  shape.threads = threads;
  shape.chunkBytes = chunk;
  return shape;
}

struct FilterRun {
  Bytes output;
  std::string stop;
  std::uint32_t state = 0;
};

FilterRun Filter(const TempDir& dir, const std::string& input, const RuleSet& rules, RandomSource random,
                 const FilterShape& shape) {
  FilterRun run;
  LineEngineHandle engine = PrepareEngine(rules);
  LineReader reader = OpenReader(input);
  LineWriter writer = CreateWriter(dir / "out", &reader);
  run.stop = StopOf([&] { FilterLines(reader, writer, engine, random, shape); });
  CloseWriter(writer);  // as the run's end does after a stop too
  run.output = Contents(dir / "out");
  run.state = random.state;
  return run;
}

// The reference: one line after another through the plain passes.
FilterRun Plain(const TempDir& dir, const std::string& input, const RuleSet& rules, RandomSource random) {
  FilterRun run;
  LineReader reader = OpenReader(input);
  LineWriter writer = CreateWriter(dir / "out", &reader);
  run.stop = StopOf([&] {
    Bytes line;
    do {
      ReadLine(reader, line);
      WriteLine(writer, TransformLine(line, rules, random));
    } while (!AtEnd(reader));
  });
  CloseWriter(writer);
  run.output = Contents(dir / "out");
  run.state = random.state;
  return run;
}

// An input file: random lines with CR LF, a lone CR or LF (which joins lines) between
// them, now and then a byte 0 or a Ctrl-Z; or one long line of LF-joined lines. Often
// it ends in a long run of blanks.
Bytes Input(Generator& gen) {
  Bytes text;
  if (gen.Chance(0.02)) text.push_back('\x1a');  // nothing to read
  const bool oneLine = gen.Chance(0.3);
  const int lines = gen.Uniform(1, oneLine ? 80 : 40);
  for (int i = 0; i < lines; ++i) {
    text += gen.Line();
    if (gen.Chance(0.02)) text.push_back('\0');
    if (oneLine) {
      text += gen.Chance(0.8) ? "\n" : gen.Chance(0.5) ? " \n" : "    ";
    } else {
      const int end = gen.Uniform(0, 9);
      text += end < 7 ? "\r\n" : end < 8 ? "\r" : "\n";
    }
    if (gen.Chance(0.005)) text.push_back('\x1a');
  }
  // A long run of blanks at the end: the trailing blanks of a line read in parts.
  if (gen.Chance(0.3)) text.append(static_cast<std::size_t>(gen.Uniform(1, 300)), ' ');
  if (gen.Chance(0.5)) text += "\r\n";
  return text;
}

// Several threads, small batches and short pieces of long lines give the bytes, the stop
// and the random state of one line after another.
TEST(FilterLines, AnyShapeGivesTheBytesOfOneLineAfterAnother) {
  TempDir dir;
  int stops = 0, parts = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    const RuleSet rules = gen.Rules();
    const std::string input = dir.File("in", Input(gen));
    RandomSource random;
    random.state = static_cast<std::uint32_t>(gen.Uniform(0, 0xFFFFFF));
    FilterShape shape;
    shape.threads = static_cast<std::size_t>(gen.Uniform(1, 4));
    shape.chunkBytes = static_cast<std::size_t>(gen.Chance(0.8) ? gen.Uniform(1, 400) : 0);

    const FilterRun one = Plain(dir, input, rules, random);
    const FilterRun many = Filter(dir, input, rules, random, shape);
    ASSERT_EQ(many.stop, one.stop);
    ASSERT_EQ(many.output, one.output);
    if (one.stop.empty()) {
      ASSERT_EQ(many.state, one.state);
    } else {
      ++stops;
    }
    parts += shape.chunkBytes != 0 && Contents(input).size() > shape.chunkBytes * 4;
  }
  // The mix reaches stops and inputs read in many batches.
  EXPECT_GT(stops, 5);
  EXPECT_GT(parts, 100);
}

// Runs of blanks in a long line read in parts: held back while only blanks follow, written
// when more of the line follows, dropped at its end.
TEST(FilterLines, BlanksOfALineReadInParts) {
  TempDir dir;
  RuleSet rules;
  rules.ligatures.push_back({"ab", 200});
  const Bytes blanks(500, ' ');
  const Bytes inputs[] = {
      "ab" + blanks,
      "ab" + blanks + "\r\nnext\r\n",
      blanks + "c" + blanks + "d\r\n",
      blanks + "\r\n" + blanks,
      "x\n" + blanks + "\n" + blanks + "\r\nab",
  };
  for (const Bytes& text : inputs) {
    const std::string input = dir.File("in", text);
    const FilterRun one = Plain(dir, input, rules, RandomSource{});
    for (std::size_t chunk : {1, 7, 40, 100}) {
      SCOPED_TRACE(std::to_string(text.size()) + " bytes in chunks of " + std::to_string(chunk));
      const FilterRun many = Filter(dir, input, rules, RandomSource{}, ShapeOf(2, chunk));
      EXPECT_EQ(many.output, one.output);
    }
  }
}

// A line that stops the run is not written, not even in part, while the lines before it
// are; so with such a rule a long line is transformed whole.
TEST(FilterLines, AStoppingLineIsNotWrittenAtAll) {
  TempDir dir;
  RuleSet rules;
  rules.ligatures.push_back({"qq", 300});
  Bytes text = "first\r\n";
  for (int i = 0; i < 5000; ++i) text += "abc de\n";
  text += "qq\r\nlast\r\n";
  const std::string input = dir.File("in", text);
  for (std::size_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const FilterRun run = Filter(dir, input, rules, RandomSource{}, ShapeOf(threads, 16));
    EXPECT_EQ(run.stop, "Illegal function call");
    EXPECT_EQ(run.output, "first\r\n");
  }
}

}  // namespace
