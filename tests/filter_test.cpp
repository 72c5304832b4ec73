#include "filter/filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/signals.h"
#include "engine/engine.h"
#include "filter/chunk.h"
#include "filter/input.h"
#include "support/engine_variants.h"
#include "support/fake_file.h"
#include "support/file_limit.h"
#include "support/files.h"
#include "support/random_rules.h"
#include "support/stop.h"

namespace {

// A reader on the file at `path` whose lines end as `ends` has it: by the rules of CR and
// CR LF unless a test asks for others, so that lines joined by LFs alone are long lines.
LineReader ReaderOf(const std::string& path, LineEnds ends = LineEnds::dos) {
  LineReader reader = OpenReader(path);
  reader.lineEnds = ends;
  return reader;
}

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
  std::int64_t line = 0;  // the input line the stop names, 0 for none
  std::uint32_t state = 0;
};

// Runs `action`; the message of the stop it ends in ("" when it returns) and the input line
// that stop names.
template <typename Action>
void Catch(FilterRun& run, Action action) {
  try {
    action();
  } catch (const RunStop& stop) {
    run.stop = stop.message;
    run.line = stop.inputLine;
  }
}

// The line loop on an open reader, its output written to dir/out; the engine prepared as
// `variant` asks (by default as the program does).
FilterRun FilterFrom(const TempDir& dir, LineReader& reader, const RuleSet& rules, RandomSource random,
                     const FilterShape& shape, const EngineVariant& variant = {}) {
  FilterRun run;
  LineEngineHandle engine = PrepareEngine(rules, variant);
  LineWriter writer = CreateWriter(dir / "out", &reader);
  Catch(run, [&] { FilterLines(reader, writer, engine, random, shape); });
  CloseWriter(writer);  // as the run's end does after a stop too
  run.output = ReadFile(dir / "out");
  run.state = random.state;
  return run;
}

FilterRun Filter(const TempDir& dir, const std::string& input, const RuleSet& rules, RandomSource random,
                 const FilterShape& shape, const EngineVariant& variant = {}, ScanKernel kernel = ScanKernel::kBest,
                 LineEnds ends = LineEnds::dos) {
  LineReader reader = ReaderOf(input, ends);
  reader.kernel = kernel;
  return FilterFrom(dir, reader, rules, random, shape, variant);
}

// The reference: one line after another through the plain passes.
FilterRun PlainFrom(const TempDir& dir, LineReader& reader, const RuleSet& rules, RandomSource random) {
  FilterRun run;
  LineWriter writer = CreateWriter(dir / "out", &reader);
  std::int64_t number = 0;
  Catch(run, [&] {
    Bytes line;
    do {
      ReadLine(reader, line);
      ++number;
      writer.lineFeeds = TextRule(reader) == LineRule::kLineFeeds;  // an LF file's lines end with LF
      WriteLine(writer, TransformLine(line, rules, random));
    } while (!AtEnd(reader));
  });
  if (run.stop == "Illegal function call") run.line = number;
  CloseWriter(writer);
  run.output = ReadFile(dir / "out");
  run.state = random.state;
  return run;
}

FilterRun Plain(const TempDir& dir, const std::string& input, const RuleSet& rules, RandomSource random,
                LineEnds ends = LineEnds::dos) {
  LineReader reader = ReaderOf(input, ends);
  return PlainFrom(dir, reader, rules, random);
}

// The bytes fed to a named pipe by a thread of their own, for as long as the pipe is read.
struct PipeFeed {
  std::string path;
  std::thread feeder;
  PipeFeed(const TempDir& dir, const Bytes& bytes) : path(dir / "pipe") {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early closes the pipe
    ::unlink(path.c_str());
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    feeder = std::thread([this, bytes] { std::ofstream(path, std::ios::binary) << bytes; });
  }
  ~PipeFeed() { feeder.join(); }
};

// A named pipe whose bytes a thread of its own collects until its writer closes it: an
// output that is written in order, not at places.
struct PipeDrain {
  std::string path;
  Bytes bytes;
  std::thread drainer;
  explicit PipeDrain(const TempDir& dir) : path(dir / "drain") {
    ::unlink(path.c_str());
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    drainer = std::thread([this] {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
  }
  // The bytes, once the writer has closed the pipe.
  const Bytes& Collected() {
    if (drainer.joinable()) drainer.join();
    return bytes;
  }
  ~PipeDrain() { Collected(); }
};

// The line loop with its output on a named pipe.
FilterRun FilterToPipe(const TempDir& dir, const std::string& input, const RuleSet& rules, RandomSource random,
                       const FilterShape& shape, const EngineVariant& variant = {},
                       ScanKernel kernel = ScanKernel::kBest, LineEnds ends = LineEnds::dos) {
  FilterRun run;
  LineEngineHandle engine = PrepareEngine(rules, variant);
  LineReader reader = ReaderOf(input, ends);
  reader.kernel = kernel;
  PipeDrain drain(dir);
  {
    LineWriter writer = CreateWriter(drain.path, &reader);
    Catch(run, [&] { FilterLines(reader, writer, engine, random, shape); });
    CloseWriter(writer);
  }
  run.output = drain.Collected();
  run.state = random.state;
  return run;
}

// A line of `count` words joined by LFs alone: one long line.
Bytes LongLine(int count) {
  Bytes line;
  for (int i = 0; i < count; ++i) line += i % 7 == 6 ? "fox jumps\n" : "abc d ";
  return line;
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
    // Now and then line bytes side by side, whose meaning depends on what came before.
    if (gen.Chance(0.05)) {
      static const Bytes junctions[] = {"\n\r", "\r\r\n", "\n\n\r\r", "\r\n\n", Bytes("\n\0\r", 3), "\r\r"};
      text += junctions[gen.Uniform(0, 5)];
    }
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

// Hundreds of lines of a few bytes, with a few empty lines and runs of them: chunks of the
// usual size hold more whole lines than the engine is given at once.
Bytes ManyShortLines(Generator& gen) {
  Bytes text;
  for (int i = gen.Uniform(600, 1500); i > 0; --i) {
    Bytes line = gen.Text(gen.Uniform(0, 3));
    std::replace(line.begin(), line.end(), '\x1a', 'z');  // the input goes on
    text += line + (gen.Chance(0.9) ? "\r\n" : "\r");
    if (gen.Chance(0.03)) {
      for (int k = gen.Uniform(1, 20); k > 0; --k) text += "\r\n";
    }
  }
  return text;
}

// Every thread count and chunk size, small chunks cutting long lines in many places, gives
// the bytes, the stop and the random state of one line after another, in every way the
// engine can work and the line scanner can search. A tenth of the inputs are many short lines, read in chunks that take
// hundreds of them.
TEST(FilterLines, AnyShapeGivesTheBytesOfOneLineAfterAnother) {
  TempDir dir;
  int stops = 0, parts = 0, lineFeeds = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    const RuleSet rules = gen.Rules();
    const bool shortLines = seed % 10 == 3;
    const std::string input = dir.File("in", shortLines ? ManyShortLines(gen) : Input(gen));
    RandomSource random;
    random.state = static_cast<std::uint32_t>(gen.Uniform(0, 0xFFFFFF));
    FilterShape shape;
    shape.threads = static_cast<std::size_t>(gen.Uniform(1, 4));
    shape.chunkBytes = static_cast<std::size_t>(gen.Chance(0.8) ? gen.Uniform(1, 400) : 0);
    if (shortLines) shape.chunkBytes = static_cast<std::size_t>(gen.Chance(0.5) ? 0 : gen.Uniform(9000, 20000));
    // As many cores as threads: the calling thread transforms too; with a core more, it
    // has one of its own and the workers write only when nothing else is ready.
    shape.cores = gen.Chance(0.5) ? shape.threads : shape.threads + 1;
    // On one core, the threads share it: none looks for work or for the lock before it
    // sleeps.
    if (seed % 5 == 0) shape.cores = 1;
    const NamedVariant named = EngineVariants()[static_cast<std::size_t>(gen.Uniform(0, 3))];
    SCOPED_TRACE(named.name);
    // The line scanner's searches in every form the machine has, one after another.
    const std::vector<ScanKernel> kernels = MachineScanKernels();
    const ScanKernel kernel = kernels[seed % kernels.size()];

    // A regular output is written at places by any thread; a pipe in order by the calling
    // thread. The input is read by the rules of CR and CR LF, and again as its first line end
    // decides or as an LF file.
    const bool piped = seed % 4 == 0;
    for (const LineEnds ends : {LineEnds::dos, seed % 2 == 0 ? LineEnds::automatic : LineEnds::unix}) {
      SCOPED_TRACE(ends == LineEnds::dos ? "dos" : ends == LineEnds::unix ? "unix" : "auto");
      const FilterRun one = Plain(dir, input, rules, random, ends);
      const FilterRun many = piped ? FilterToPipe(dir, input, rules, random, shape, named.variant, kernel, ends)
                                   : Filter(dir, input, rules, random, shape, named.variant, kernel, ends);
      ASSERT_EQ(many.stop, one.stop);
      ASSERT_EQ(many.line, one.line);
      ASSERT_EQ(many.output, one.output);
      if (one.stop.empty()) {
        ASSERT_EQ(many.state, one.state);
      } else {
        ++stops;
      }
      lineFeeds +=
          ends != LineEnds::dos && one.output.find("\r\n") == Bytes::npos && one.output.find('\n') != Bytes::npos;
    }
    parts += shape.chunkBytes != 0 && ReadFile(input).size() > shape.chunkBytes * 4;
  }
  // The mix reaches stops, inputs read in many chunks, and LF files.
  EXPECT_GT(stops, 5);
  EXPECT_GT(parts, 100);
  EXPECT_GT(lineFeeds, 50);
}

// A file whose first line end is an LF alone is an LF file: its output is that of the same
// lines ended by CR LF, with an LF for each CR LF; so it is where later lines end in CR LF
// (the CR goes with the LF), and for a file of CR LF lines read as an LF file. With one
// thread or several, chunks that cut its lines anywhere, and rules that make a long line
// be read twice.
TEST(FilterLines, AnLfFileGivesItsLinesWithLfLineEnds) {
  using namespace std::string_literals;
  TempDir dir;
  auto times = [](const Bytes& piece, int count) {
    Bytes text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
  };
  const std::vector<std::vector<Bytes>> texts = {
      {"off the ", "abc def", "", "", "ff  "},
      std::vector<Bytes>(300, "a word"),
      {"first", times("abc d ", 3000), "", "last"},
      {"x", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "y"},
      {"a\0b"s, "\0"s,
       "ab\x1a"
       "cd"},
      {Bytes(5000, ' ') + "c" + Bytes(300, ' '), times("ef ", 100)},
  };
  for (const bool mayStop : {false, true}) {
    RuleSet rules;
    rules.ligatures.push_back({"ab", 200});
    rules.ligatures.push_back({"ff", 201});
    if (mayStop) rules.ligatures.push_back({"zz", 300});
    EquivalenceRule e;
    e.codes[0] = 'e';
    e.codes[1] = 130;
    e.codes[2] = 136;
    e.choiceCount = 3;
    rules.equivalences.push_back(e);
    for (const std::vector<Bytes>& lines : texts) {
      Bytes crlf, lf, mixed;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        crlf += lines[k] + "\r\n";
        lf += lines[k] + "\n";
        mixed += lines[k] + (k == 0 ? "\n" : "\r\n");
      }
      Bytes expected = Plain(dir, dir.File("in", crlf), rules, RandomSource{}).output;
      for (std::size_t at = 0; (at = expected.find("\r\n", at)) != Bytes::npos;) expected.replace(at, 2, "\n");
      const std::pair<Bytes, LineEnds> files[] = {
          {lf, LineEnds::automatic}, {mixed, LineEnds::automatic}, {crlf, LineEnds::unix}, {lf, LineEnds::unix}};
      for (const auto& [text, ends] : files) {
        const std::string input = dir.File("in", text);
        EXPECT_EQ(Plain(dir, input, rules, RandomSource{}, ends).output, expected);
        for (std::size_t threads : {1, 3}) {
          for (std::size_t chunk : {7, 0}) {
            SCOPED_TRACE(testing::PrintToString(text.substr(0, 12)) +
                         (ends == LineEnds::unix ? ", unix, " : ", auto, ") + std::to_string(threads) +
                         " threads, chunks of " + std::to_string(chunk) + (mayStop ? ", rules that may stop" : ""));
            const FilterRun run =
                Filter(dir, input, rules, RandomSource{}, ShapeOf(threads, chunk), {}, ScanKernel::kBest, ends);
            EXPECT_EQ(run.stop, "");
            EXPECT_EQ(run.output, expected);
          }
        }
      }
      // A CR first keeps the rules of CR and CR LF for the whole file.
      EXPECT_EQ(Filter(dir, dir.File("in", crlf + "more\n"), rules, RandomSource{}, ShapeOf(3, 7), {},
                       ScanKernel::kBest, LineEnds::automatic)
                    .output,
                Plain(dir, dir.File("in", crlf + "more\n"), rules, RandomSource{}).output);
    }
  }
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
  // Blanks held back over many chunks, more than one write takes in pieces, written once
  // text follows.
  const std::string input = dir.File("in", "ab" + Bytes(600000, ' ') + "c\r\n");
  const FilterRun one = Plain(dir, input, rules, RandomSource{});
  for (std::size_t threads : {2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, 600000 blanks");
    EXPECT_EQ(Filter(dir, input, rules, RandomSource{}, ShapeOf(threads, 4096)).output, one.output);
  }
}

// A chunk takes at most a line for every kBytesPerLine of its bytes (and the few empty
// lines that may come with the last), so that its list of lines stays small: also where a
// few empty lines stand after each short line, every one of them a line of that list. A
// long run of empty lines takes no room in the list and makes the chunk no shorter, but for
// CRs alone, each of which gains an LF: their run ends where the chunk's room would.
TEST(FilterLines, ShortLinesMakeShortChunks) {
  TempDir dir;
  constexpr std::size_t kChunk = 100 * kBytesPerLine;
  auto repeat = [](const Bytes& bytes, std::size_t n) {
    Bytes all;
    for (std::size_t i = 0; i < n; ++i) all += bytes;
    return all;
  };
  const struct {
    const char* name;
    Bytes group;
    std::size_t lines;      // of the group
    std::size_t mostLines;  // about as many as a chunk takes; 0: many more
  } kShapes[] = {
      {"a word a line", "word\r\n", 1, 100 + kLongEmptyRun},
      {"a letter and 15 empty lines", "a\r\n" + repeat("\r\n", 15), 16, 100 + kLongEmptyRun},
      {"a letter and 40 empty lines", "a\r\n" + repeat("\r\n", 40), 41, 0},
      {"a letter and 40 empty lines of a CR alone", "a\r" + repeat("\r", 40), 41, kChunk / 8 + kLongEmptyRun},
  };
  for (const auto& shape : kShapes) {
    const std::string input = dir.File("in", repeat(shape.group, 500));
    const std::size_t lines = 500 * shape.lines;
    const FilterRun plain = Plain(dir, input, RuleSet{}, RandomSource{});
    for (std::size_t threads : {1, 3}) {
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(threads) + " threads");
      // Each chunk read moves the report on; the reports while the last chunks are written
      // repeat the whole input's size, however many the machine's pace gives.
      std::size_t chunks = 0;
      std::uint64_t reported = 0;
      FilterShape filterShape = ShapeOf(threads, kChunk);
      filterShape.progress = [&](std::uint64_t read) {
        if (read != reported) ++chunks;
        reported = read;
      };
      EXPECT_EQ(Filter(dir, input, RuleSet{}, RandomSource{}, filterShape).output, plain.output);
      if (shape.mostLines != 0) {
        EXPECT_GE(chunks, lines / shape.mostLines);
      } else {
        EXPECT_LE(chunks, lines / 500) << "a long run of empty lines is one part of its chunk";
      }
    }
  }
}

// A long line with a byte 0 every few bytes is read in chunks, cut among its bytes 0 where
// no match can span the cut once they are left out, and gives the bytes of the plain
// passes; also with a rule that can stop the run, where the line is read twice.
TEST(FilterLines, ALongLineFullOfBytes0IsReadInChunks) {
  TempDir dir;
  Bytes line;
  for (int i = 0; i < 20000; ++i) line += i % 7 == 0 ? Bytes("c\0\0", 3) : Bytes("ab\0", 3);
  const std::string input = dir.File("in", "first\r\n" + line + "\r\nlast\r\n");
  for (const bool mayStop : {false, true}) {
    RuleSet rules;
    rules.ligatures.push_back({"ab", 200});
    rules.ligatures.push_back({"ba", 201});  // only next to "c" is there a place to cut
    if (mayStop) rules.ligatures.push_back({"zz", 300});
    const FilterRun plain = Plain(dir, input, rules, RandomSource{});
    for (std::size_t threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" + (mayStop ? ", rules that can stop" : ""));
      std::size_t reports = 0;
      FilterShape shape = ShapeOf(threads, 1000);
      shape.progress = [&](std::uint64_t) { ++reports; };
      EXPECT_EQ(Filter(dir, input, rules, RandomSource{}, shape).output, plain.output);
      EXPECT_GT(reports, 50u) << "60,000 bytes in chunks of 1,000, not held whole";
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
    EXPECT_EQ(run.line, 2);  // the LFs stay inside the line: the stop is in line 2
    EXPECT_EQ(run.output, "first\r\n");
  }
}

// Lines that can stop the run and are longer than a chunk are read once to learn whether
// they stop and once more to write them, with the same draws: one that stops is not
// written at all. From a pipe, which cannot be read again, such a line is held whole.
TEST(FilterLines, LongLinesThatMayStopAreWrittenWholeOrNotAtAll) {
  TempDir dir;
  RuleSet rules;
  rules.ligatures.push_back({"qq", 300});
  EquivalenceRule e;  // one e in three becomes a code that is no byte
  e.codes[0] = 'e';
  e.codes[1] = 'E';
  e.codes[2] = 300;
  e.choiceCount = 3;
  rules.equivalences.push_back(e);
  EquivalenceRule d;  // and d is drawn among three bytes
  d.codes[0] = 'd';
  d.codes[1] = 'D';
  d.codes[2] = 200;
  d.choiceCount = 3;
  rules.equivalences.push_back(d);
  const Bytes line = LongLine(300);
  const Bytes inputs[] = {
      "first\r\n" + line + "\r\nlast\r\n",
      "first\r\n" + line + "\r\n" + line + "\r\nqq\r\nlast",
      "first\r\n" + line + "qq\r\nlast\r\n",
      "first\r\n" + line + "e" + line + "\r\n" + line + "e\r\n" + line + "e\r\n",
      line + "\n\r" + line,
      line + "\x1a" + line,
      // Long runs of bytes 0 inside a line read twice: they are no line bytes.
      "first\r\n" + line + std::string(5000, '\0') + "q" + std::string(3000, '\0') + "q" + line + "\r\nlast\r\n",
      "first\r\n" + line + std::string(5000, '\0') + "e" + line + std::string(700, '\0') + "\r\n" + line,
  };
  int stops = 0;
  for (const Bytes& text : inputs) {
    const std::string input = dir.File("in", text);
    for (std::uint32_t state : {0u, 0x123456u, 0xabcdefu}) {
      RandomSource random;
      random.state = state;
      const FilterRun one = Plain(dir, input, rules, random);
      stops += !one.stop.empty();
      for (const auto& [threads, chunk] : {std::pair<std::size_t, std::size_t>{1, 5}, {1, 300}, {3, 7}, {3, 1000}}) {
        SCOPED_TRACE(std::to_string(text.size()) + " bytes, state " + std::to_string(state) + ", " +
                     std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
        const FilterRun run = Filter(dir, input, rules, random, ShapeOf(threads, chunk));
        EXPECT_EQ(run.stop, one.stop);
        EXPECT_EQ(run.line, one.line);
        EXPECT_EQ(run.output, one.output);
        if (one.stop.empty()) {
          EXPECT_EQ(run.state, one.state);
        }
        FilterRun piped;
        {
          PipeFeed feed(dir, text);
          LineReader reader = ReaderOf(feed.path);
          piped = FilterFrom(dir, reader, rules, random, ShapeOf(threads, chunk));
        }
        EXPECT_EQ(piped.stop, one.stop);
        EXPECT_EQ(piped.line, one.line);
        EXPECT_EQ(piped.output, one.output);
      }
    }
  }
  EXPECT_GE(stops, 6);
}

// A long line read twice whose file changes between the two readings (here right after the
// chunk that ends the first reading): the second reading is not the line that was checked,
// and the run stops with "Input file changed", whether the line would stop the run now or
// not, or its file now ends inside it.
TEST(FilterLines, ALineThatChangesBetweenItsTwoReadingsStopsTheRun) {
  TempDir dir;
  RuleSet rules;
  rules.ligatures.push_back({"qq", 300});
  const Bytes line = LongLine(2000);
  const Bytes text = "first\r\n" + line + "\r\nlast\r\n";
  const std::uint64_t lineEnd = 7 + line.size() + 1;  // past its CR
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    std::string stop;
  };
  const auto overwrite = [](const Bytes& bytes) {
    return [bytes](const std::string& path) {
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 5000), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
    };
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, ""},
      {"a stop in it now", overwrite("qq"), kInputChanged},
      {"other bytes", overwrite("xyz"), kInputChanged},
      {"its file cut short in it", [](const std::string& path) { ::truncate(path.c_str(), 9000); }, kInputChanged},
  };
  const std::string input = dir / "in";
  const FilterRun plain = Plain(dir, dir.File("in", text), rules, RandomSource{});
  ASSERT_EQ(plain.stop, "");
  for (const Case& c : cases) {
    for (std::size_t threads : {1, 3}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
      dir.File("in", text);
      FilterShape shape = ShapeOf(threads, 1000);
      bool changed = false;
      shape.progress = [&](std::uint64_t read) {
        if (changed || read < lineEnd) return;
        changed = true;
        c.change(input);
      };
      const FilterRun run = Filter(dir, input, rules, RandomSource{}, shape);
      EXPECT_TRUE(changed);
      EXPECT_EQ(run.stop, c.stop);
      if (c.stop.empty()) {
        EXPECT_EQ(run.output, plain.output);
      }
    }
  }
}

// From a pipe, a line that may stop the run is read in chunks of the usual size both times:
// kept in a scratch file the first time, read from there the second, and the bytes read
// past its end come after it. The chunks written tell the bytes the pipe holds, and the
// chunks that only check each line, the line up to its CR.
TEST(ReadChunk, ALongLineFromAPipeIsKeptAsideNotHeldWhole) {
  TempDir dir;
  RuleSet rules;
  rules.ligatures.push_back({"qq", 300});
  LineEngineHandle engine = PrepareEngine(rules);
  const Bytes line = LongLine(20000);  // about 130 KB
  const Bytes text = "first\r\n" + line + "\r\n" + line + "\r\nlast\r\n";
  constexpr std::size_t kChunk = 4096;
  PipeFeed feed(dir, text);
  LineReader reader = ReaderOf(feed.path);
  ChunkInput in;
  StartInput(in, reader, engine, kChunk);
  Bytes checked, written;
  int checks = 0;
  while (!InputDone(in)) {
    Chunk chunk;
    ReadChunk(in, chunk, [] {});
    ASSERT_FALSE(in.source.failure);
    ASSERT_LE(chunk.length, 2 * kChunk);
    ASSERT_LE(chunk.bytes.size(), 4 * kChunk);
    const Bytes bytes(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<std::ptrdiff_t>(chunk.length));
    checks += chunk.checkStart;
    (chunk.check ? checked : written) += bytes;
  }
  EndInput(in);
  EXPECT_EQ(checks, 2);
  EXPECT_TRUE(written == text) << written.size() << " bytes of " << text.size();
  EXPECT_TRUE(checked == line + "\r" + line + "\r") << checked.size() << " bytes checked";
}

// Where the scratch file cannot take such a line (here: a limit on the size of files that
// the output stays within, the line's bytes 0 being no output), the run stops with "Disk
// full" after the lines before it, and writes nothing of the line.
TEST(FilterLines, ALongLineFromAPipeThatCannotBeKeptStopsTheRun) {
  TempDir dir;
  RuleSet rules;
  rules.ligatures.push_back({"qq", 300});
  const Bytes text = "first\r\n" + LongLine(100) + std::string(200000, '\0') + "fox\r\nlast\r\n";
  for (std::size_t threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const int status = ExitOfChildWithFileLimit(50000, [&] {
      PipeFeed feed(dir, text);
      LineReader reader = ReaderOf(feed.path);
      const FilterRun run = FilterFrom(dir, reader, rules, RandomSource{}, ShapeOf(threads, 4096));
      CloseReader(reader);  // the feeder's write then fails, and it ends
      if (run.stop != "Disk full") return 5;
      return run.output == "first\r\n" ? 0 : 7;
    });
    EXPECT_EQ(status, 0);
  }
}

// Inputs of many lines of one kind, in chunks that cut them everywhere (or nowhere, a line
// that has no place to cut).
TEST(FilterLines, LinesOfEveryShape) {
  using namespace std::string_literals;
  TempDir dir;
  RuleSet rules;
  rules.ligatures.push_back({"ab", 200});
  rules.ligatures.push_back({"xx", 201});  // a line of x has no place to cut
  EquivalenceRule a;
  a.codes[0] = 'a';
  a.codes[1] = 'A';
  a.choiceCount = 2;
  rules.equivalences.push_back(a);
  auto times = [](const Bytes& piece, int count) {
    Bytes text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
  };
  const Bytes inputs[] = {
      times("\r\n", 3000),
      times("\r", 3000),
      times("a\r", 2000),
      times("ab\r\n", 2000),
      times("\r\r\n", 1000),
      times("\n", 5000) + "\r\n",
      times("\n\r", 1000),
      times("a\0"s, 2000),
      times("\r\n", 3000) + "\x1a" + "after",
      times("a ", 3000) + "\r\n" + times("b", 5000),
      times("x", 5001) + "\r\nx" + times("x ", 500),
      "\0"s,
      "\r",
      "a",
      // Long runs of bytes 0: across a pattern, after a run of LFs (a CR then ends the
      // line), and as the end of the input.
      "a" + times("\0"s, 3000) + "b\r\n" + times("ab", 3) + times("\0"s, 5000),
      times("\n", 10) + times("\0"s, 3000) + "\rx\r\n",
  };
  // The scanner's forms take turns.
  const std::vector<ScanKernel> kernels = MachineScanKernels();
  std::size_t turn = 0;
  for (const Bytes& text : inputs) {
    const std::string input = dir.File("in", text);
    const FilterRun one = Plain(dir, input, rules, RandomSource{});
    for (std::size_t threads : {1, 2, 4}) {
      for (std::size_t chunk : {1, 3, 64, 0}) {
        SCOPED_TRACE(testing::PrintToString(text.substr(0, 8)) + ", " + std::to_string(threads) +
                     " threads, chunks of " + std::to_string(chunk));
        const ScanKernel kernel = kernels[turn++ % kernels.size()];
        const FilterRun run = Filter(dir, input, rules, RandomSource{}, ShapeOf(threads, chunk), {}, kernel);
        EXPECT_EQ(run.stop, one.stop);
        EXPECT_EQ(run.output, one.output);
        EXPECT_EQ(run.state, one.state);
      }
    }
  }
}

// An input with no line stops the run as the first read does.
TEST(FilterLines, AnInputWithNoLineIsReadPastItsEnd) {
  TempDir dir;
  for (const Bytes& text : {Bytes(), Bytes("\x1a"),
                            Bytes("\x1a"
                                  "abc\r\n")}) {
    for (std::size_t threads : {1, 3}) {
      const FilterRun run = Filter(dir, dir.File("in", text), RuleSet{}, RandomSource{}, ShapeOf(threads));
      EXPECT_EQ(run.stop, "Input past end of file");
      EXPECT_EQ(run.output, "");
    }
  }
}

// A read that fails stops the run after the lines read before it are written; the line
// it cuts short is not (when it is shorter than a chunk: the parts of a longer line are
// written as they come). So too from a file that cannot be read again (a pipe),
// also where a line that may stop the run is kept aside to be read twice: the failure
// comes again once what was kept is read.
TEST(FilterLines, AFailedReadStopsAfterTheLinesBeforeIt) {
  TempDir dir;
  // A reader whose reads fail after the first bytes of its file, `held`; with `inBuffer` it
  // holds them already when the line loop begins.
  auto failing = [&](const Bytes& held, bool seekable, bool inBuffer) {
    auto [file, fake] = MakeFakeFile(held, seekable);
    fake->failAt = held.size();
    LineReader reader = ReaderOn(std::move(file));  // as its first line end tells: an LF file or not
    if (inBuffer) {
      EXPECT_FALSE(AtEnd(reader));
    }
    return reader;
  };
  const Bytes longLine = "ab\r\n" + LongLine(8), longLfLine = "ab\n" + Bytes(200, 'y');
  for (const bool mayStop : {false, true}) {
    RuleSet rules;
    rules.ligatures.push_back({"ab", 200});
    if (mayStop) rules.ligatures.push_back({"zz", 300});
    // In an LF file, a line whose LF is read is whole, even when the failure comes next.
    for (const Bytes& held : {Bytes("ab\r\ncd\r\nef"), Bytes("ab\r\ncd\r\n"), Bytes("ab\r\ncd\r"), Bytes("ab"),
                              longLine, Bytes("ab\ncd\n"), Bytes("ab\ncd\r"), Bytes("ab\ncd"), longLfLine}) {
      if ((held == longLine || held == longLfLine) && !mayStop) continue;  // written in parts, up to the failure
      for (const auto& [seekable, inBuffer] : {std::pair{true, true}, {true, false}, {false, true}, {false, false}}) {
        LineReader reference = failing(held, seekable, inBuffer);
        const FilterRun one = PlainFrom(dir, reference, rules, RandomSource{});
        ASSERT_NE(one.stop, "");
        for (std::size_t threads : {1, 3}) {
          for (std::size_t chunk : {16, 0}) {
            SCOPED_TRACE(testing::PrintToString(held) + ", " + std::to_string(threads) + " threads" +
                         (mayStop ? ", rules that may stop" : "") + (seekable ? "" : ", not seekable") +
                         (inBuffer ? ", held" : ""));
            LineReader reader = failing(held, seekable, inBuffer);
            const FilterRun run = FilterFrom(dir, reader, rules, RandomSource{}, ShapeOf(threads, chunk));
            EXPECT_EQ(run.stop, one.stop);
            EXPECT_EQ(run.output, one.output);
          }
        }
      }
    }
  }
}

// A reader given an open file that stands past its start (standard input redirected from a
// file read in part before): a long line that may stop the run is read again from where
// the reading began, not from the file's start.
TEST(FilterLines, AnOpenFileIsReadAgainFromWhereItStood) {
  TempDir dir;
  RuleSet rules;
  rules.ligatures.push_back({"qq", 300});
  const Bytes skipped = "skipped\r\n";
  const Bytes text = "first\r\n" + LongLine(2000) + "\r\nlast\r\n";
  const std::string path = dir.File("in", skipped + text);
  const FilterRun plain = Plain(dir, dir.File("text", text), rules, RandomSource{});
  for (std::size_t threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(skipped.size()), SEEK_SET), static_cast<off_t>(skipped.size()));
    LineReader reader = ReaderOn(fd, "standard input");
    reader.lineEnds = LineEnds::dos;
    ::close(fd);
    const FilterRun run = FilterFrom(dir, reader, rules, RandomSource{}, ShapeOf(threads, 1000));
    EXPECT_EQ(run.stop, "");
    EXPECT_EQ(run.output, plain.output);
  }
}

// The progress report: after each chunk, the bytes read so far, up to the whole file.
TEST(FilterLines, ReportsTheBytesReadAfterEachChunk) {
  TempDir dir;
  const Bytes text = LongLine(2000) + "\r\n" + LongLine(10);
  const std::string input = dir.File("in", text);
  for (std::size_t threads : {1, 3}) {
    std::vector<std::uint64_t> reports;
    FilterShape shape = ShapeOf(threads, 1000);
    shape.progress = [&](std::uint64_t bytes) { reports.push_back(bytes); };
    EXPECT_EQ(Filter(dir, input, RuleSet{}, RandomSource{}, shape).stop, "");
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), text.size());
    // A report for each chunk read; once all is read, more come as the last chunks are
    // written, all of the whole input.
    const auto whileReading =
        static_cast<std::size_t>(std::find(reports.begin(), reports.end(), text.size()) - reports.begin()) + 1;
    EXPECT_GE(whileReading, text.size() / 1000);
    EXPECT_LE(whileReading, text.size() / 1000 + 3);
  }
}

// A stop signal ends the run where the output ends on a whole line: a line being written
// in parts is finished first.
TEST(FilterLines, AStopSignalEndsTheOutputOnAWholeLine) {
  TempDir dir;
  Bytes text;
  for (int i = 0; i < 40; ++i) text += (i % 5 == 0 ? LongLine(200) : Bytes("short line")) + "\r\n";
  const std::string input = dir.File("in", text);
  const FilterRun whole = Plain(dir, input, RuleSet{}, RandomSource{});
  // 3 threads on as many cores: the calling thread transforms too; on 4, it has a core of
  // its own.
  for (const auto& [threads, cores] : {std::pair<std::size_t, std::size_t>{1, 0}, {3, 0}, {3, 3}, {3, 4}}) {
    for (int at : {0, 3, 10}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(cores) + " cores, signal after " +
                   std::to_string(at) + " chunks");
      int chunks = 0;
      FilterShape shape = ShapeOf(threads, 100);
      shape.cores = cores;
      shape.progress = [&](std::uint64_t) {
        if (chunks++ == at) gStopSignal = SIGTERM;
      };
      RunStop stop;
      LineReader reader = ReaderOf(input);
      LineEngineHandle engine = PrepareEngine(RuleSet{});
      LineWriter writer = CreateWriter(dir / "out", &reader);
      RandomSource random;
      try {
        FilterLines(reader, writer, engine, random, shape);
      } catch (const RunStop& caught) {
        stop = caught;
      }
      gStopSignal = 0;
      CloseWriter(writer);
      EXPECT_EQ(stop.signal, SIGTERM);
      const Bytes output = ReadFile(dir / "out");
      EXPECT_EQ(whole.output.compare(0, output.size(), output), 0) << "not the start of the output";
      EXPECT_TRUE(output.empty() || output.ends_with("\r\n"));
      EXPECT_LT(output.size(), whole.output.size());
    }
  }
}

// A write that fails in an output written at places by several threads, in place (a file
// that cannot be replaced), ends it where that write went: the lines before it, whole,
// and nothing after, though later chunks may have been written already. The limit of the
// file size makes a write fail part way; when that write held several chunks, those it
// wrote whole stay (all but the last chunk, of at most 1000 bytes, before the limit).
TEST(FilterLines, AFailedWriteAtPlacesLeavesTheLinesBefore) {
  TempDir dir;
  Bytes text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the input\r\n";
  const std::string input = dir.File("in", text);
  const FilterRun whole = Plain(dir, input, RuleSet{}, RandomSource{});
  // 3 threads on as many cores: the calling thread among them; on 4, the workers write only
  // when nothing else is ready.
  for (const auto& shapeOf : {std::pair<std::size_t, std::size_t>{2, 0}, {4, 0}, {3, 3}, {3, 4}}) {
    const std::size_t threads = shapeOf.first, cores = shapeOf.second;  // a lambda takes no bindings
    SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(cores) + " cores");
    const std::string out = dir / "out";
    const int status = ExitOfChildWithFileLimit(20011, [&] {
      LineReader reader = ReaderOf(input);
      LineEngineHandle engine = PrepareEngine(RuleSet{});
      LineWriter writer = CreateWriter(out, &reader);
      // Written in place from here on, as a file whose new copy could not be made is.
      if (writer.temporary.empty() || rename(writer.temporary.c_str(), out.c_str()) != 0) return 4;
      writer.temporary.clear();
      RandomSource random;
      FilterShape shape = ShapeOf(threads, 1000);
      shape.cores = cores;
      const std::string stop = StopOf([&] { FilterLines(reader, writer, engine, random, shape); }).message;
      CloseWriter(writer);
      return stop == "Disk full" ? 0 : 5;
    });
    ASSERT_EQ(status, 0);
    const Bytes output = ReadFile(dir / "out");
    EXPECT_GT(output.size(), 20011u - 1000u);
    EXPECT_LE(output.size(), 20011u);
    EXPECT_EQ(whole.output.compare(0, output.size(), output), 0) << "not the start of the output";
    EXPECT_TRUE(output.ends_with("\r\n")) << "the output ends inside a line";
  }
}

}  // namespace
