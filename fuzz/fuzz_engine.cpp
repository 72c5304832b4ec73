// A rule set (ligatures of up to a few hundred bytes among them) and an input file made
// from the fuzzer's bytes (where bytes may stand for the ligatures' texts), through
// ReadLine, the prepared engine (with a step length of the fuzzer's choice, and also with
// the region passes or the sweep and the portable or the machine's kernels as the fuzzer
// chooses) and the plain TransformLine, and WriteLine: all agree byte for byte and draw for
// draw, repeat themselves for the same state, never lengthen a line, and give only bytes
// of the line or of the rules. The only stop is "Illegal function call". All the lines
// coded and drawn at once (CodeLines, DrawLines) give the same lines and the same stop,
// and the line loop (FilterLines, on one thread or several, in chunks of the fuzzer's
// choice, from the file or from a pipe) writes the same bytes and stops the same way.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "common/runstop.h"
#include "engine/engine.h"
#include "engine/lcg.h"
#include "engine/parallel.h"
#include "filter/filter.h"
#include "fuzz_common.h"
#include "io/streams.h"
#include "rules/rules.h"

namespace {

// A text as a loaded line can hold it: no byte 0, no byte 26.
Bytes LineText(FuzzedDataProvider& in, std::size_t maxLength) {
  Bytes text = in.ConsumeRandomLengthString(maxLength);
  for (char& c : text) {
    if (c == '\0' || c == 26) c = 'a';
  }
  return text;
}

std::int16_t Code(FuzzedDataProvider& in) {
  // Mostly codes of bytes, sometimes 0 or a code above 255.
  return static_cast<std::int16_t>(in.ConsumeIntegralInRange<int>(-300, 300));
}

// A rule set of the shapes the loader gives.
RuleSet MakeRules(FuzzedDataProvider& in) {
  RuleSet rules;
  for (int i = in.ConsumeIntegralInRange(0, 5); i > 0; --i) {
    LigatureRule rule;
    for (char c : LineText(in, 4)) {
      if (c != ' ') rule.text.push_back(c);
    }
    if (rule.text.empty()) rule.text = "a";
    // Now and then a long text, the short one repeated up to a few hundred bytes: its
    // matches reach over several vector blocks.
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
      const Bytes unit = rule.text;
      for (int k = in.ConsumeIntegralInRange(1, 100); k > 0; --k) rule.text += unit;
    }
    rule.code = Code(in);
    rules.ligatures.push_back(rule);
  }
  for (int i = in.ConsumeIntegralInRange(0, 5); i > 0; --i) {
    EquivalenceRule rule;
    int base = in.ConsumeIntegralInRange(1, 255);
    if (base == ' ' || base == 26) base = 'e';
    rule.codes[0] = static_cast<std::int16_t>(base);
    rule.choiceCount = static_cast<std::int16_t>(in.ConsumeIntegralInRange(1, 11));
    for (int slot = 1; slot < rule.choiceCount; ++slot) rule.codes[slot] = Code(in);
    rules.equivalences.push_back(rule);
  }
  for (int i = in.ConsumeIntegralInRange(0, 5); i > 0; --i) {
    PreferenceRule rule;
    rule.pattern = LineText(in, 10);
    if (rule.pattern.empty()) rule.pattern = " ";
    for (std::size_t k = 0; k < rule.pattern.size(); ++k) rule.codes.push_back(Code(in));
    rules.preferences.push_back(rule);
  }
  for (std::size_t i = 0; i < rules.preferences.size(); ++i) {
    const Bytes& pattern = rules.preferences[i].pattern;
    if (pattern[0] == ' ') {
      rules.wordStarts.push_back({pattern.substr(1), static_cast<std::int16_t>(i + 1)});
    }
  }
  return rules;
}

// The input with each byte 1 to 5 that names a ligature replaced by its text, as long as
// the input stays below 64 KiB: long matches where the fuzzer puts them.
std::string WithLigatures(const std::string& input, const RuleSet& rules) {
  std::string out;
  for (const char c : input) {
    const auto k = static_cast<std::size_t>(static_cast<unsigned char>(c));
    if (k >= 1 && k <= rules.ligatures.size() && out.size() < (1u << 16)) {
      out += rules.ligatures[k - 1].text;
    } else {
      out += c;
    }
  }
  return out;
}

std::bitset<256> RuleBytes(const RuleSet& rules) {
  std::bitset<256> bytes;
  auto add = [&bytes](int code) {
    if (code != 0 && std::abs(code) <= 255) bytes.set(std::abs(code));
  };
  for (const auto& rule : rules.ligatures) add(rule.code);
  for (const auto& rule : rules.equivalences) {
    for (int slot = 0; slot < rule.choiceCount; ++slot) add(rule.codes[slot]);
  }
  for (const auto& rule : rules.preferences) {
    for (auto code : rule.codes) add(code);
  }
  return bytes;
}

// The result of one transformation: the line, or the message of its stop.
struct Outcome {
  Bytes line;
  std::optional<Bytes> stop;
  std::uint32_t state = 0;
  bool operator==(const Outcome&) const = default;
};

template <typename Transform>
Outcome Run(std::uint32_t state, Transform transform) {
  Outcome outcome;
  RandomSource random;
  random.state = state;
  try {
    outcome.line = transform(random);
  } catch (const RunStop& stop) {
    FUZZ_CHECK(stop.error);
    outcome.stop = stop.message;
  }
  outcome.state = random.state;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const RuleSet rules = MakeRules(in);
  const auto drawn = in.ConsumeIntegral<std::uint32_t>();
  std::uint32_t state = drawn & 0xFFFFFF;
  const bool piped = (drawn >> 24 & 1) != 0;    // the line loop reads a pipe, which it cannot read again
  const bool planted = (drawn >> 25 & 1) != 0;  // bytes of the input stand for the ligatures' texts
  // How the input's lines end: as its first line end tells, CR or CR LF, or LF.
  const LineEnds ends = (drawn >> 26 & 3) == 1   ? LineEnds::dos
                        : (drawn >> 26 & 3) == 2 ? LineEnds::unix
                                                 : LineEnds::automatic;
  const std::uint32_t firstState = state;
  // Short steps make the prepared engine cross many step boundaries in a short line.
  const auto step = in.ConsumeIntegralInRange<std::size_t>(0, 40);
  EngineVariant chosen;
  chosen.stepLength = step;
  chosen.portable = in.ConsumeBool();
  chosen.sweepOnly = in.ConsumeBool();
  // The line loop in small chunks, which cut long lines in many places, on the calling
  // thread or on several (for a quarter of the inputs: starting threads costs more than
  // the rest).
  const bool chunked = in.ConsumeIntegralInRange(0, 3) == 0;
  FilterShape shape;
  shape.threads = in.ConsumeIntegralInRange<std::size_t>(1, 3);
  shape.chunkBytes = in.ConsumeIntegralInRange<std::size_t>(1, 256);
  std::string input = in.ConsumeRemainingBytesAsString();
  if (planted) input = WithLigatures(input, rules);
  WriteScratch(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());

  const std::bitset<256> ruleBytes = RuleBytes(rules);
  EngineVariant stepped;
  stepped.stepLength = step;
  LineEngineHandle engine = PrepareEngine(rules, stepped);
  LineEngineHandle other = PrepareEngine(rules, chosen);
  std::vector<Bytes> lines;
  LineReader reader = OpenReader(ScratchFile());
  reader.lineEnds = ends;
  if (AtEnd(reader)) return 0;  // the run never reads such a file: its probe or first read ends it
  const std::string outName = ScratchFile() + ".out";
  LineWriter writer = CreateWriter(outName, &reader);
  Bytes expected;
  Bytes line;
  bool stopped = false;
  bool lineFeeds = false;  // the input is an LF file: its output lines end with LF
  do {
    ReadLine(reader, line);
    lineFeeds = writer.lineFeeds = TextRule(reader) == LineRule::kLineFeeds;
    FUZZ_CHECK(line.find('\0') == Bytes::npos && line.find('\x1a') == Bytes::npos);
    const Outcome plain = Run(state, [&](RandomSource& random) { return TransformLine(line, rules, random); });
    auto prepared = [&](RandomSource& random) {
      Bytes work = line;
      TransformLineInPlace(engine, random, work);
      return work;
    };
    const Outcome first = Run(state, prepared);
    const Outcome again = Run(state, prepared);
    FUZZ_CHECK(plain == first);
    FUZZ_CHECK(first == again);
    const Outcome chosenWay = Run(state, [&](RandomSource& random) {
      Bytes work = line;
      TransformLineInPlace(other, random, work);
      return work;
    });
    FUZZ_CHECK(plain == chosenWay);
    lines.push_back(line);
    if (plain.stop) {
      FUZZ_CHECK(*plain.stop == "Illegal function call");
      stopped = true;
      break;
    }
    FUZZ_CHECK(plain.line.size() <= line.size());
    std::bitset<256> allowed = ruleBytes;
    for (unsigned char c : line) allowed.set(c);
    for (unsigned char c : plain.line) FUZZ_CHECK(allowed.test(c));
    FUZZ_CHECK(plain.line.empty() || plain.line.back() != ' ');
    if (line.empty()) FUZZ_CHECK(plain.state == state);
    state = plain.state;
    WriteLine(writer, plain.line);
    expected += plain.line + (lineFeeds ? "\n" : "\r\n");
  } while (!AtEnd(reader));
  CloseWriter(writer);
  auto written = [&] {
    std::ifstream file(outName, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  if (!stopped) FUZZ_CHECK(written() == expected);

  // All the lines at once, coded then drawn, their results put over their own bytes.
  if (!EnginePlain(other)) {
    Bytes text;
    std::vector<LineSpan> spans;
    for (const Bytes& l : lines) {
      spans.push_back({text.size(), l.size()});
      text += l + "\r\n";
    }
    SweepBuffersHandle buffers = MakeSweepBuffers();
    auto* w = reinterpret_cast<unsigned char*>(text.data());
    const std::size_t draws = CodeLines(other, buffers, w, spans.data(), spans.size(), 0);
    StartDraws(buffers, firstState);
    std::size_t failed = 0;
    std::vector<std::uint32_t> lengths;
    AppendLengths(spans.data(), spans.size(), lengths);
    const std::size_t put = DrawLines(other, buffers, lengths.data(), spans.size(), 0, w, failed, lineFeeds);
    FUZZ_CHECK((failed < spans.size()) == stopped);
    if (stopped) FUZZ_CHECK(failed == spans.size() - 1);  // the loop above ends at the stop
    FUZZ_CHECK(text.compare(0, put, expected) == 0 && put == expected.size());
    if (!stopped) FUZZ_CHECK(LcgAdvance(firstState, draws) == state);
  }
  if (!chunked) return 0;

  // The same input through the line loop: the same lines written, the same stop, the same
  // random state.
  RewindReader(reader);
  const std::string fifo = ScratchFile() + ".fifo";
  std::thread feeder;
  LineReader fed;
  if (piped) {
    std::signal(SIGPIPE, SIG_IGN);  // the loop stops reading at a stop
    ::unlink(fifo.c_str());
    FUZZ_CHECK(::mkfifo(fifo.c_str(), 0600) == 0);
    feeder = std::thread([&fifo, &input] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      for (std::size_t done = 0; fd >= 0 && done < input.size();) {
        const ssize_t put = ::write(fd, input.data() + done, input.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      if (fd >= 0) ::close(fd);
    });
    fed = OpenReader(fifo);
    fed.lineEnds = ends;
  }
  LineReader& source = piped ? fed : reader;
  LineWriter output = CreateWriter(outName, &source);
  RandomSource random;
  random.state = firstState;
  std::optional<Bytes> stop;
  try {
    FilterLines(source, output, engine, random, shape);
  } catch (const RunStop& failure) {
    stop = failure.message;
  }
  CloseWriter(output);
  if (piped) {
    CloseReader(fed);
    feeder.join();
    ::unlink(fifo.c_str());
  }
  FUZZ_CHECK(stop.has_value() == stopped);
  if (stop) FUZZ_CHECK(*stop == "Illegal function call");
  if (!stopped) FUZZ_CHECK(random.state == state);
  FUZZ_CHECK(written() == expected);
  return 0;
}
