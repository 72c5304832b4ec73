#include "io/linescan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/runstop.h"
#include "io/streams.h"
#include "support/files.h"
#include "support/stop.h"

namespace {

using Lines = std::vector<Bytes>;

const char* NameOf(ScanKernel kernel) {
  switch (kernel) {
    case ScanKernel::kAvx2:
      return "AVX2";
    case ScanKernel::kSse2:
      return "SSE2";
    case ScanKernel::kPortable:
      return "portable";
    default:
      return "best";
  }
}

// The lines of the bytes one byte at a time, as a reader takes them by `rule`: a line
// after another until the bytes, or a Ctrl-Z, end.
Lines ReferenceLines(const Bytes& bytes, LineRule rule = LineRule::kText) {
  Lines lines;
  const std::size_t n = std::min(bytes.find('\x1a'), bytes.size());
  std::size_t i = 0;
  while (i < n) {
    Bytes line;
    bool afterLineFeeds = false, afterReturn = false;
    for (; i < n; ++i) {
      const char c = bytes[i];
      if (rule == LineRule::kLineFeeds) {
        if (c == '\n') {
          if (afterReturn) line.pop_back();
          ++i;
          break;
        }
        afterReturn = c == '\r';
        if (c != '\0') line += c;
      } else if (c == '\0') {
        afterLineFeeds = false;
      } else if (c == '\n' && rule == LineRule::kText) {
        line += c;
        afterLineFeeds = true;
      } else if (c == '\r' && afterLineFeeds) {
        line += c;
        afterLineFeeds = false;
      } else if (c == '\r' || c == '\n') {
        i += c == '\r' && i + 1 < n && bytes[i + 1] == '\n' ? 2 : 1;
        break;
      } else {
        line += c;
        afterLineFeeds = false;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// The lines ReadLine gives for the bytes, one after another until AtEnd.
Lines ReadLines(const TempDir& dir, const Bytes& bytes, LineEnds ends = LineEnds::dos) {
  Lines lines;
  LineReader reader = OpenReader(dir.File("in", bytes));
  reader.lineEnds = ends;
  StopOf([&] {
    do lines.push_back(ReadLine(reader));
    while (!AtEnd(reader));
  });
  return lines;
}

const unsigned char* Data(const Bytes& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

// The lines found so far; the last one may go on.
struct Found {
  Lines lines;
  bool open = false;         // the last line goes on
  std::size_t openFrom = 0;  // its bytes before the part still being read
};

// Scans bytes[0 .. length) on from `scan`, adding the lines it finds (a part that goes on
// a line begun before is added to the last line; one still open is taken again). Empty
// lines are skipped in runs where the rule has them.
void ScanInto(LineScan& scan, const Bytes& bytes, std::size_t length, Found& found) {
  // The part still open is read on from its start: it replaces what it gave before.
  bool again = scan.inPart && found.open;
  if (again) found.lines.back().resize(found.openFrom);
  for (;;) {
    if (scan.scanner.rule == LineRule::kText) {
      found.lines.resize(found.lines.size() + SkipEmptyLines(scan, Data(bytes), length));
    }
    std::size_t end = 0;
    const bool ends = ScanLine(scan, Data(bytes), length, end);
    if (!ends && !scan.inPart) return;
    Bytes part = bytes.substr(scan.partStart, (ends ? end : length) - scan.partStart);
    std::erase(part, '\0');
    if (again || (scan.partContinues && found.open)) {
      if (!again) found.openFrom = found.lines.back().size();
      // In an LF file a CR last before the block goes with the LF that ends the line.
      if (ends && scan.returnBefore) found.lines.back().pop_back();
      found.lines.back() += part;
      again = false;
    } else {
      EXPECT_FALSE(scan.partContinues) << "a part goes on a line that has ended";
      found.openFrom = 0;
      found.lines.push_back(part);
    }
    found.open = !ends;
    if (!ends) return;
  }
}

LineScan ScanWith(ScanKernel kernel, LineRule rule = LineRule::kText) {
  LineScan scan;
  scan.scanner = {rule, kernel};
  return scan;
}

// The lines of all the bytes in one scan.
Lines ScanAll(const Bytes& bytes, ScanKernel kernel, LineRule rule = LineRule::kText) {
  LineScan scan = ScanWith(kernel, rule);
  Found found;
  ScanInto(scan, bytes, bytes.size(), found);
  return found.lines;
}

// Random bytes of the kinds the line rules tell apart.
Bytes RandomBytes(std::mt19937& rng, std::size_t length) {
  static const char kinds[] = {'a', 'b', ' ', '\r', '\n', '\r', '\n', '\0'};
  std::uniform_int_distribution<int> pick(0, sizeof kinds - 1);
  Bytes bytes;
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(kinds[pick(rng)]);
  return bytes;
}

// The same, with long runs of line bytes among them: the searches cross many vector
// blocks before they find a byte of their own.
Bytes RandomRuns(std::mt19937& rng, std::size_t length) {
  Bytes bytes;
  while (bytes.size() < length) {
    const Bytes few = RandomBytes(rng, std::uniform_int_distribution<std::size_t>(1, 4)(rng));
    bytes += few;
    bytes.append(std::uniform_int_distribution<std::size_t>(0, 140)(rng), 'x');
  }
  bytes.resize(length);
  return bytes;
}

TEST(LineScan, SplitsBytesAsReadLineDoes) {
  using namespace std::string_literals;
  TempDir dir;
  std::vector<Bytes> inputs = {
      "abc\r\ndef\r\n",
      "abc\r\ndef",
      "\r\n",
      "abc\r\r\n",
      "abc\rdef\r",
      "a\nb\nc\n",
      "a\n\n\rb\r\nc",
      "a\n\r\rb",
      "a\n\r\nb",
      "a\r\n\nb",
      "a\0b\0\r\n\0"s,
      "\0"s,
      "\r",
      "\r\r\r\n\r",
      "\n\r\n\r\n",
      Bytes(40, '\r') + "x",
      "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\rq",
  };
  // Long runs of empty lines, read many bytes at a time, broken around the ends of those.
  for (std::size_t pairs : {7u, 8u, 31u, 32u, 33u, 40u}) {
    Bytes run;
    for (std::size_t i = 0; i < pairs; ++i) run += "\r\n";
    for (const char* breaker : {"\r", "\n", "a", "\n\r"})
      inputs.push_back("x\r\n" + run + breaker + run.substr(3) + "y");
    // Empty lines of a CR alone, also read many at a time.
    for (const char* after : {"\n", "a", ""}) inputs.push_back("x\r" + Bytes(pairs, '\r') + after + "y\r");
  }
  for (const Bytes& bytes : inputs) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    const Lines expected = ReferenceLines(bytes);
    EXPECT_EQ(ReadLines(dir, bytes), expected);
    const Lines lineFeeds = ReferenceLines(bytes, LineRule::kLineFeeds);
    EXPECT_EQ(ReadLines(dir, bytes, LineEnds::unix), lineFeeds);
    for (const ScanKernel kernel : MachineScanKernels()) {
      EXPECT_EQ(ScanAll(bytes, kernel), expected) << NameOf(kernel);
      EXPECT_EQ(ScanAll(bytes, kernel, LineRule::kLineFeeds), lineFeeds) << NameOf(kernel);
    }
  }
}

// The first line end decides: an LF alone makes an LF file, a CR (or CR LF) a text file;
// bytes before it that are neither leave it open, and so do bytes after a Ctrl-Z.
TEST(LineScan, TheFirstLineEndDecidesTheRules) {
  using namespace std::string_literals;
  const struct {
    Bytes bytes;
    LineRule rule;
  } cases[] = {
      {"abc\ndef\r\n", LineRule::kLineFeeds}, {"abc\r\ndef\n", LineRule::kText},
      {"abc\rdef\n", LineRule::kText},        {"\n", LineRule::kLineFeeds},
      {"a\0b"s, LineRule::kFirstLineEnd},     {Bytes(100, 'x') + "\n", LineRule::kLineFeeds},
      {"", LineRule::kFirstLineEnd},
  };
  for (const auto& c : cases) {
    for (const ScanKernel kernel : MachineScanKernels()) {
      LineScanner scanner{LineRule::kFirstLineEnd, kernel};
      DecideLineRule(scanner, Data(c.bytes), c.bytes.size());
      EXPECT_EQ(scanner.rule, c.rule) << testing::PrintToString(c.bytes) << ", " << NameOf(kernel);
      LineScanner dos{LineRule::kText, kernel};
      DecideLineRule(dos, Data(c.bytes), c.bytes.size());
      EXPECT_EQ(dos.rule, LineRule::kText) << "a rule that is set stays";
    }
  }
}

// A byte that ends or shapes a line, at every offset of the blocks the searches take at
// once and beyond, in a long run of line bytes, finds the lines the reference does; in
// both rule sets, with every kernel.
TEST(LineScan, FindsItsBytesAtEveryOffsetOfABlock) {
  using namespace std::string_literals;
  const Bytes marks[] = {"\r"s, "\n"s, "\r\n"s, "\0"s, "\n\r"s, "\n\n\rq"s, "\0\r"s};
  for (const ScanKernel kernel : MachineScanKernels()) {
    for (const LineRule rule : {LineRule::kText, LineRule::kLineFeeds, LineRule::kRulesFile}) {
      for (const Bytes& mark : marks) {
        for (std::size_t at = 0; at < 140; ++at) {
          const Bytes bytes = Bytes(at, 'a') + mark + Bytes(at % 37, 'b');
          ASSERT_EQ(ScanAll(bytes, kernel, rule), ReferenceLines(bytes, rule))
              << NameOf(kernel) << ", " << testing::PrintToString(mark) << " at " << at;
        }
      }
    }
  }
}

// Cut anywhere, the bytes give the same lines when the rest is read in the state the cut
// leaves, and so they do when they come a few at a time.
TEST(LineScan, ACutAnywhereGivesTheSameLines) {
  std::mt19937 rng(7);
  for (int round = 0; round < 600; ++round) {
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, round % 3 == 0 ? 400 : 60)(rng);
    const Bytes bytes = round % 3 == 0 ? RandomRuns(rng, length) : RandomBytes(rng, length);
    const LineRule rule = round % 4 == 1   ? LineRule::kRulesFile
                          : round % 4 == 2 ? LineRule::kLineFeeds
                                           : LineRule::kText;
    SCOPED_TRACE(testing::PrintToString(bytes));
    const Lines expected = ReferenceLines(bytes, rule);
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, bytes.size())(rng);
    for (const ScanKernel kernel : MachineScanKernels()) {
      SCOPED_TRACE(NameOf(kernel));
      LineScan first = ScanWith(kernel, rule);
      Found found;
      ScanInto(first, bytes, cut, found);
      LineScan rest = ScanWith(kernel, rule);
      rest.state = first.state;
      const Bytes after = bytes.substr(cut);
      ScanInto(rest, after, after.size(), found);
      EXPECT_EQ(found.lines, expected) << "cut at " << cut;

      LineScan growing = ScanWith(kernel, rule);
      Found grown;
      for (std::size_t upTo = 0; upTo <= bytes.size(); upTo += std::uniform_int_distribution<std::size_t>(1, 5)(rng)) {
        ScanInto(growing, bytes, upTo, grown);
      }
      ScanInto(growing, bytes, bytes.size(), grown);
      EXPECT_EQ(grown.lines, expected);
    }
  }
}

// A line end found looking back is one in every state the bytes can be read in.
TEST(LineScan, ASureLineEndIsALineEndFromAnyState) {
  std::mt19937 rng(11);
  int found = 0;
  for (int round = 0; round < 400; ++round) {
    const Bytes bytes = RandomBytes(rng, std::uniform_int_distribution<std::size_t>(0, 40)(rng));
    LineState state = LineState::kInLine;
    const std::size_t end = SureLineEnd(LineScanner{}, Data(bytes), bytes.size(), state);
    if (end == 0) continue;
    ++found;
    for (LineState entry :
         {LineState::kBetween, LineState::kInLine, LineState::kAfterLineFeed, LineState::kAfterReturn}) {
      LineScan scan;
      scan.state = entry;
      Found found;
      if (entry == LineState::kInLine || entry == LineState::kAfterLineFeed) {
        found.lines.emplace_back();  // the line the bytes go on
        found.open = true;
      }
      ScanInto(scan, bytes, end, found);
      EXPECT_TRUE(AtLineBoundary(scan)) << testing::PrintToString(bytes) << " up to " << end;
      EXPECT_EQ(scan.state, state);
    }
  }
  EXPECT_GT(found, 100);
  // In an LF file every LF with a byte after it is a sure line end, after which a line
  // begins whatever state the bytes are read in.
  for (int round = 0; round < 200; ++round) {
    const Bytes bytes = RandomBytes(rng, std::uniform_int_distribution<std::size_t>(0, 40)(rng));
    const LineScanner scanner{LineRule::kLineFeeds, ScanKernel::kBest};
    LineState state = LineState::kInLine;
    const std::size_t end = SureLineEnd(scanner, Data(bytes), bytes.size(), state);
    const std::size_t last = bytes.size() < 2 ? Bytes::npos : bytes.rfind('\n', bytes.size() - 2);
    EXPECT_EQ(end, last == Bytes::npos ? 0 : last + 1) << testing::PrintToString(bytes);
    if (end != 0) {
      EXPECT_EQ(state, LineState::kBetween);
    }
  }
}

// The bytes read end before the first Ctrl-Z, and the CRs before it are counted; lengths
// around the blocks counted at once, and more than 255 of them to a lane.
TEST(LineScan, ScanReadEndsAtACtrlZAndCountsTheReturns) {
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = RandomBytes(rng, std::uniform_int_distribution<std::size_t>(0, round < 20 ? 40000 : 600)(rng));
    if (!bytes.empty() && round % 3 == 0) {
      bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng)] = 26;
    }
    const std::size_t end = std::min(bytes.find('\x1a'), bytes.size());
    const auto returns = static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + end, '\r'));
    const auto feeds = static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + end, '\n'));
    for (const ScanKernel kernel : MachineScanKernels()) {
      const ReadBytes read = ScanRead({LineRule::kText, kernel}, Data(bytes), bytes.size());
      EXPECT_EQ(read.length, end) << NameOf(kernel);
      EXPECT_EQ(read.returns, returns) << NameOf(kernel);
      EXPECT_EQ(ScanRead({LineRule::kLineFeeds, kernel}, Data(bytes), bytes.size()).returns, feeds) << "LFs counted";
    }
  }
}

// The n-th CR, counted as one by one, with the CRs before it that follow a CR or an LF;
// lengths around the blocks the count reads at once.
TEST(LineScan, FindsTheNthReturn) {
  std::mt19937 rng(13);
  for (int round = 0; round < 600; ++round) {
    const Bytes bytes = RandomBytes(rng, std::uniform_int_distribution<std::size_t>(0, 300)(rng));
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 80)(rng);
    std::size_t at = bytes.size(), afterBreaks = 0, seen = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\r') continue;
      if (++seen == n) {
        at = i;
        break;
      }
      afterBreaks += i > 0 && (bytes[i - 1] == '\r' || bytes[i - 1] == '\n');
    }
    SCOPED_TRACE(testing::PrintToString(bytes) + ", n = " + std::to_string(n));
    for (const ScanKernel kernel : MachineScanKernels()) {
      const NthReturn found = FindNthReturn({LineRule::kText, kernel}, Data(bytes), bytes.size(), n);
      EXPECT_EQ(found.at, at) << NameOf(kernel);
      EXPECT_EQ(found.afterBreaks, afterBreaks) << NameOf(kernel);
    }
  }
}

// Runs of 16 empty lines after a line, CR LF or CRs alone, and not 15; wherever they stand
// against the blocks read at once, and as a one-by-one count finds them in random bytes.
TEST(LineScan, FindsRunsOfEmptyLines) {
  auto repeat = [](const Bytes& bytes, std::size_t n) {
    Bytes all;
    for (std::size_t i = 0; i < n; ++i) all += bytes;
    return all;
  };
  for (const ScanKernel kernel : MachineScanKernels()) {
    const LineScanner scanner{LineRule::kText, kernel};
    for (std::size_t lead = 0; lead < 40; ++lead) {
      const Bytes before(lead, 'a');
      SCOPED_TRACE(std::to_string(lead) + ", " + NameOf(kernel));
      EXPECT_TRUE(MayHoldEmptyRun(scanner, Data(before + "a\r\n" + repeat("\r\n", 16) + "b"), lead + 36, 16));
      EXPECT_FALSE(MayHoldEmptyRun(scanner, Data(before + "a\r\n" + repeat("\r\n", 15) + "b"), lead + 34, 16));
      EXPECT_TRUE(MayHoldEmptyRun(scanner, Data(before + "a\r" + Bytes(16, '\r') + "b"), lead + 19, 16));
      EXPECT_FALSE(MayHoldEmptyRun(scanner, Data(before + "a\r" + Bytes(15, '\r') + "b"), lead + 18, 16));
    }
  }
  std::mt19937 rng(19);
  int found = 0;
  for (int round = 0; round < 1000; ++round) {
    static const char kinds[] = {'a', 'a', '\r', '\n', '\r'};
    Bytes bytes;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 200)(rng);
    while (bytes.size() < length) {
      const char kind = kinds[std::uniform_int_distribution<int>(0, sizeof kinds - 1)(rng)];
      bytes.append(std::uniform_int_distribution<std::size_t>(1, 12)(rng), kind);
    }
    const std::size_t lines = std::uniform_int_distribution<std::size_t>(1, 12)(rng);
    bool expected = false;
    for (std::size_t i = 0, breaks = 0, returns = 0; i < bytes.size() && !expected; ++i) {
      breaks = bytes[i] == '\r' || bytes[i] == '\n' ? breaks + 1 : 0;
      returns = bytes[i] == '\r' ? returns + 1 : 0;
      expected = breaks >= 2 * lines + 2 || returns >= lines + 1;
    }
    found += expected;
    for (const ScanKernel kernel : MachineScanKernels()) {
      EXPECT_EQ(MayHoldEmptyRun({LineRule::kText, kernel}, Data(bytes), bytes.size(), lines), expected)
          << testing::PrintToString(bytes) << ", " << lines << ", " << NameOf(kernel);
    }
  }
  EXPECT_GT(found, 300);
}

TEST(LineScan, DropsZeros) {
  using namespace std::string_literals;
  Bytes zeros = "\0a\0\0bc\0"s;
  const std::size_t kept = DropZeroBytes(reinterpret_cast<unsigned char*>(zeros.data()), zeros.size());
  EXPECT_EQ(zeros.substr(0, kept), "abc");
}

}  // namespace
