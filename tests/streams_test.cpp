#include "io/streams.h"

#include <gtest/gtest.h>
#include <sys/uio.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/runstop.h"
#include "support/fake_file.h"
#include "support/file_limit.h"
#include "support/files.h"
#include "support/stop.h"

namespace {

// The lines as the line loop reads them, and the message that stops the reading, if any.
struct ReadResult {
  std::vector<Bytes> lines;
  std::string stop;
};

ReadResult ReadAll(LineReader& reader) {
  ReadResult result;
  Bytes line;
  result.stop = StopOf([&] {
                  do {
                    ReadLine(reader, line);
                    result.lines.push_back(line);
                  } while (!AtEnd(reader));
                }).message;
  return result;
}

struct ReadCase {
  const char* name;
  Bytes input;
  std::vector<Bytes> lines;
  std::string stop;
};

TEST(LineReader, SplitsBytesIntoLines) {
  using namespace std::string_literals;
  const Bytes longLine(200000, 'z');
  const Bytes block(kStreamBlock - 1, 'x');
  const std::vector<ReadCase> cases = {
      {"crlf", "abc\r\ndef\r\n", {"abc", "def"}, ""},
      {"no last line end", "abc\r\ndef", {"abc", "def"}, ""},
      {"one empty line", "\r\n", {""}, ""},
      {"cr cr lf", "abc\r\r\n", {"abc", ""}, ""},
      {"cr alone ends a line", "abc\rdef\r", {"abc", "def"}, ""},
      {"ctrl-z ends the file",
       "abc\x1a"
       "def\r\n",
       {"abc"},
       ""},
      {"ctrl-z after a line end", "abc\r\n\x1a", {"abc"}, ""},
      {"ctrl-z after a lone cr", "abc\r\x1axyz", {"abc"}, ""},
      {"lf alone stays in the line", "a\nb\nc\n", {"a\nb\nc\n"}, ""},
      {"cr after an lf run stays", "a\n\n\rb\r\nc", {"a\n\n\rb", "c"}, ""},
      {"only one cr after an lf run", "a\n\r\rb", {"a\n\r", "b"}, ""},
      {"lf after a kept cr", "a\n\r\nb", {"a\n\r\nb"}, ""},
      {"lf after a line end", "a\r\n\nb", {"a", "\nb"}, ""},
      {"bytes 0 dropped", "a\0b\0\r\n\0"s, {"ab", ""}, ""},
      {"ctrl-z first", "\x1a", {}, "Input past end of file"},
      {"long line", longLine + "\r\nq", {longLine, "q"}, ""},
      {"cr lf across a block end", block + "\r\ny", {block, "y"}, ""},
      {"lf run then cr across a block end", block + "\n\rq\rr", {block + "\n\rq", "r"}, ""},
      {"cr at a block end, ctrl-z after", block + "\r\x1a", {block}, ""},
      {"exactly one block", Bytes(kStreamBlock - 2, 'w') + "\r\n", {Bytes(kStreamBlock - 2, 'w')}, ""},
  };
  TempDir dir;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ScanKernel kernel : MachineScanKernels()) {
      LineReader reader = OpenReader(dir.File("in", c.input));
      reader.kernel = kernel;
      reader.lineEnds = LineEnds::dos;
      ReadResult result = ReadAll(reader);
      EXPECT_EQ(result.lines, c.lines);
      EXPECT_EQ(result.stop, c.stop);
    }
    // Reads that give a few bytes at a time, from a file or a pipe: every line end and
    // every byte the rules tell apart falls at the end of a block somewhere.
    for (const std::size_t most : {1, 2, 5}) {
      for (const bool regular : {true, false}) {
        if (c.input.size() > 100000) continue;
        auto [file, fake] = MakeFakeFile(c.input, regular);
        fake->mostPerRead = most;
        LineReader reader = ReaderOn(std::move(file));
        reader.lineEnds = LineEnds::dos;
        ReadResult result = ReadAll(reader);
        EXPECT_EQ(result.lines, c.lines) << most << " bytes a read";
        EXPECT_EQ(result.stop, c.stop);
      }
    }
  }
}

// The lines of an LF file, as its first line end makes it one (auto) or as one is asked
// for (unix): an LF ends a line and takes a CR right before it along; any other CR, a CR
// with a byte 0 before the LF, is a line byte. Bytes 0 are dropped and a Ctrl-Z ends the
// file. A CR first, or no line end at all, reads by the rules of CR and CR LF; and dos
// reads an LF file as one line. From a file read a few bytes at a time too, so that a CR
// and its LF fall into two reads.
TEST(LineReader, ReadsAnLfFileByItsLines) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    Bytes input;
    LineEnds ends;
    std::vector<Bytes> lines;
    bool lineFeeds;  // the reader's lines end at LF
  } cases[] = {
      {"lf lines", "abc\ndef\n", LineEnds::automatic, {"abc", "def"}, true},
      {"no last line end", "abc\ndef", LineEnds::automatic, {"abc", "def"}, true},
      {"cr lf after an lf", "abc\ndef\r\nghi\n", LineEnds::automatic, {"abc", "def", "ghi"}, true},
      {"a lone cr is a line byte", "x\na\rb\nc\r\rd\n", LineEnds::automatic, {"x", "a\rb", "c\r\rd"}, true},
      {"a cr, a byte 0, an lf", "a\n\r\0\nb\0\n"s, LineEnds::automatic, {"a", "\r", "b"}, true},
      {"empty lines", "\n\n\r\n\n", LineEnds::automatic, {"", "", "", ""}, true},
      {"ctrl-z ends the file",
       "ab\ncd\x1a"
       "ef\n",
       LineEnds::automatic,
       {"ab", "cd"},
       true},
      {"a cr first", "abc\r\ndef\nghi\n", LineEnds::automatic, {"abc", "def\nghi\n"}, false},
      {"no line end", "abc", LineEnds::automatic, {"abc"}, false},
      {"cr lf lines read as unix", "abc\r\ndef\r\n", LineEnds::unix, {"abc", "def"}, true},
      {"lf lines read as dos", "abc\ndef\n", LineEnds::dos, {"abc\ndef\n"}, false},
  };
  for (const auto& c : cases) {
    for (const std::size_t most : {std::size_t{1}, std::size_t{2}, SIZE_MAX}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(most) + " bytes a read");
      auto [file, fake] = MakeFakeFile(c.input);
      fake->mostPerRead = most;
      LineReader reader = ReaderOn(std::move(file));
      reader.lineEnds = c.ends;
      const ReadResult result = ReadAll(reader);
      EXPECT_EQ(result.lines, c.lines);
      EXPECT_EQ(result.stop, "");
      EXPECT_EQ(TextRule(reader) == LineRule::kLineFeeds, c.lineFeeds);
    }
  }
}

TEST(LineReader, ReadAfterTheEndStops) {
  TempDir dir;
  for (const Bytes& input : {Bytes("abc\r\n"), Bytes("abc"),
                             Bytes("abc\x1a"
                                   "def")}) {
    LineReader reader = OpenReader(dir.File("in", input));
    EXPECT_EQ(ReadLine(reader), "abc");
    EXPECT_TRUE(AtEnd(reader));
    EXPECT_EQ(StopOf([&] { ReadLine(reader); }).message, "Input past end of file");
    EXPECT_TRUE(AtEnd(reader));
  }
}

TEST(LineReader, RewindStartsAgainAndClearsTheEnd) {
  TempDir dir;
  LineReader reader = OpenReader(dir.File("in",
                                          "one\rtwo\x1a"
                                          "three"));
  EXPECT_EQ(ReadAll(reader).lines, (std::vector<Bytes>{"one", "two"}));
  RewindReader(reader);
  EXPECT_FALSE(AtEnd(reader));
  EXPECT_EQ(ReadAll(reader).lines, (std::vector<Bytes>{"one", "two"}));
}

TEST(LineReader, ReadsAHugeLfOnlyFileAsOneLine) {
  Bytes text;
  while (text.size() < 3 * 1024 * 1024) text += "the quick brown fox jumps\n";
  TempDir dir;
  LineReader reader = OpenReader(dir.File("in", text));
  reader.lineEnds = LineEnds::dos;
  Bytes line = "old content that must go";
  ReadLine(reader, line);
  EXPECT_TRUE(line == text);
  EXPECT_TRUE(AtEnd(reader));
}

// A rules line also ends at an LF alone; a text line keeps it.
TEST(LineReader, RulesLinesEndAtLineFeedsTooTextLinesDoNot) {
  using namespace std::string_literals;
  struct Case {
    Bytes input;
    std::vector<Bytes> rulesLines, textLines;
  } cases[] = {
      {"a\nb\r\nc\rd", {"a", "b", "c", "d"}, {"a\nb", "c", "d"}},
      {"a\n\rb\n", {"a", "", "b"}, {"a\n\rb\n"}},
      {"x\0y\n\x1az"s, {"xy"}, {"xy\n"}},
      {Bytes(kStreamBlock - 1, 'q') + "\r\nz",
       {Bytes(kStreamBlock - 1, 'q'), "z"},
       {Bytes(kStreamBlock - 1, 'q'), "z"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    LineReader reader = OpenReader(dir.File("in", c.input));
    std::vector<Bytes> lines;
    Bytes line;
    do {
      ReadRulesLine(reader, line);
      lines.push_back(line);
    } while (!AtEnd(reader));
    EXPECT_EQ(lines, c.rulesLines);
    EXPECT_EQ(StopOf([&] { ReadRulesLine(reader, line); }).message, "Input past end of file");
    RewindReader(reader);
    reader.lineEnds = LineEnds::dos;
    EXPECT_EQ(ReadAll(reader).lines, c.textLines);
  }
}

TEST(LineWriter, WritesLinesWithCrLfAndNoEndByte) {
  using namespace std::string_literals;
  TempDir dir;
  const std::string path = dir.File("out", "old content, longer than the new one");
  const Bytes big(kStreamBlock + 100, 'b');
  const Bytes odd = "\x1a\0\xff\r\n"s;
  LineWriter writer = CreateWriter(path);
  WriteLine(writer, "abc");
  WriteLine(writer, "");
  WriteLine(writer, odd);
  WriteLine(writer, big);
  WriteLine(writer, "end");
  Bytes expected = "abc\r\n\r\n" + odd + "\r\n" + big + "\r\nend\r\n";
  for (int i = 0; i < 3000; ++i) {  // lines that end short of, at and across the block end
    const Bytes line(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    WriteLine(writer, line);
    expected += line + "\r\n";
  }
  CloseWriter(writer);
  EXPECT_EQ(writer.fd, -1);
  EXPECT_TRUE(ReadFile(path) == expected);
}

// The lines of an LF file are written with an LF alone.
TEST(LineWriter, WritesLfLinesForAnLfFile) {
  TempDir dir;
  const std::string path = dir / "out";
  LineWriter writer = CreateWriter(path);
  writer.lineFeeds = true;
  const Bytes big(kStreamBlock + 100, 'b');
  WriteLine(writer, "abc");
  WriteLine(writer, "");
  WriteLine(writer, big);
  WriteLine(writer, "end");
  CloseWriter(writer);
  EXPECT_TRUE(ReadFile(path) == "abc\n\n" + big + "\nend\n");
}

TEST(LineWriter, FullDeviceIsDiskFull) {
  {
    LineWriter writer = CreateWriter("/dev/full");
    WriteLine(writer, "abc");
    EXPECT_EQ(StopOf([&] { CloseWriter(writer); }).message, "Disk full");
    EXPECT_EQ(writer.fd, -1);
  }
  {
    LineWriter writer = CreateWriter("/dev/full");
    EXPECT_EQ(StopOf([&] { WriteLine(writer, Bytes(kStreamBlock * 2, 'x')); }).message, "Disk full");
  }
}

// Pieces written at a place lie one after another from there, however many there are
// (more than one write of the system takes) and with empty ones among them.
TEST(LineWriter, WritesPiecesAtAPlace) {
  TempDir dir;
  const std::string path = dir / "out";
  LineWriter writer = CreateWriter(path);
  WriteLine(writer, "head");
  std::uint64_t base = 0;
  ASSERT_TRUE(BeginWritingAt(writer, base));
  ASSERT_EQ(base, 6u);
  Bytes text;
  for (int i = 0; i < 6000; ++i) text += static_cast<char>('a' + i % 26);
  std::vector<iovec> pieces;
  for (std::size_t at = 0, step = 0; at < text.size(); at += step) {
    step = std::min(pieces.size() % 4, text.size() - at);  // 0 to 3 bytes
    pieces.push_back({text.data() + at, step});
  }
  ASSERT_GT(pieces.size(), static_cast<std::size_t>(IOV_MAX));
  std::uint64_t at = base;
  WriteAt(writer, at, pieces);
  EXPECT_EQ(at, base + text.size());
  EndWritingAt(writer, at);
  WriteLine(writer, "tail");
  CloseWriter(writer);
  EXPECT_TRUE(ReadFile(path) == "head\r\n" + text + "tail\r\n");
}

// A write at a place that the file size limit cuts short stops with "Disk full", the
// place gone on past the bytes that were written.
TEST(LineWriter, AWriteAtAPlaceCutShortTellsHowFarItWent) {
  TempDir dir;
  const std::string path = dir / "out";
  const auto write = [&] {
    LineWriter writer = CreateWriter(path);
    std::uint64_t at = 0;
    if (!BeginWritingAt(writer, at)) return 4;
    Bytes bytes(600, 'x');
    std::vector<iovec> pieces = {{bytes.data(), 600}, {bytes.data(), 600}, {bytes.data(), 600}};
    at = 100;
    const std::string stop = StopOf([&] { WriteAt(writer, at, pieces); }).message;
    return stop == "Disk full" && at == 1000 ? 0 : 5;
  };
  EXPECT_EQ(ExitOfChildWithFileLimit(1000, write), 0);
}

}  // namespace
