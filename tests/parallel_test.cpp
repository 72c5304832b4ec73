#include "engine/parallel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/runstop.h"
#include "engine/engine.h"
#include "engine/lcg.h"
#include "support/engine_variants.h"
#include "support/random_rules.h"

namespace {

// A line through the plain passes: its result, or nothing when it stops the run.
std::optional<Bytes> Plain(const Bytes& line, const RuleSet& rules, RandomSource& random) {
  try {
    return TransformLine(line, rules, random);
  } catch (const RunStop&) {
    return std::nullopt;
  }
}

// Lines cut into pieces at places where a piece may end, coded in one buffer, then drawn
// from the first state on: each line's pieces put together are its result, the draws are
// those of the plain passes, and a piece holds a code that is no byte where its line stops.
TEST(Pieces, PiecesOfLinesGiveTheLinesOfThePlainPasses) {
  int cut = 0, stops = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    Generator gen(seed);
    const RuleSet rules = gen.Rules();
    const std::size_t step = gen.Chance(0.5) ? 0 : static_cast<std::size_t>(gen.Uniform(1, 40));
    std::vector<Bytes> lines;
    for (int i = gen.Uniform(1, 12); i > 0; --i) lines.push_back(gen.Line());
    const std::size_t pieceLength = static_cast<std::size_t>(gen.Uniform(1, 200));
    const auto first = static_cast<std::uint32_t>(gen.Uniform(0, 0xFFFFFF));
    for (const auto& [name, variant] : EngineVariants(step)) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " " + name);
      LineEngineHandle engine = PrepareEngine(rules, variant);
      if (EnginePlain(engine)) continue;  // such rules are run line after line
      SweepBuffersHandle buffers = MakeSweepBuffers();
      struct Piece {
        std::size_t line, from, length;
      };
      std::vector<Bytes> texts = lines;
      std::vector<Piece> pieces;
      std::size_t at = 0, draws = 0;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        auto* w = reinterpret_cast<unsigned char*>(texts[i].data());
        const std::size_t n = texts[i].size();
        for (std::size_t from = 0; from < n;) {
          const std::size_t end = NextPieceEnd(engine, w, n, from, pieceLength);
          ASSERT_GT(end, from);
          pieces.push_back({i, from, end - from});
          draws += CodePiece(engine, buffers, w + from, end - from, from == 0, at);
          at += end - from;
          from = end;
          cut += end < n;
        }
      }
      RandomSource plain{first};
      StartDraws(buffers, first);
      at = 0;
      std::size_t k = 0;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<Bytes> expected = Plain(lines[i], rules, plain);
        Bytes result;
        unsigned worst = 0;
        for (; k < pieces.size() && pieces[k].line == i; ++k) {
          Bytes out(pieces[k].length, '\0');
          const std::size_t put =
              DrawPiece(engine, buffers, pieces[k].length, at, reinterpret_cast<unsigned char*>(out.data()), worst);
          at += pieces[k].length;
          result.append(out, 0, put);
        }
        ASSERT_EQ(worst > 255, !expected.has_value()) << "line " << i;
        if (!expected) {
          ++stops;
          break;
        }
        ASSERT_EQ(TrimRight(result), *expected) << "line " << i;
        if (i + 1 == lines.size()) {
          EXPECT_EQ(LcgAdvance(first, draws), plain.state);
        }
      }
    }
  }
  EXPECT_GT(cut, 500);
  EXPECT_GT(stops, 5);
}

// Many whole lines coded and drawn in one call each, their results put over the lines'
// own bytes: the lines of the plain passes with CR LF after each, up to a line that
// stops, and the draws of the plain passes. A third of the seeds give hundreds of lines
// of at most three bytes, more than one region takes.
TEST(Pieces, ManyLinesAtOnceGiveTheLinesOfThePlainPasses) {
  int stops = 0, lines = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    Generator gen(seed);
    const RuleSet rules = gen.Rules();
    const std::size_t step = gen.Chance(0.5) ? 0 : static_cast<std::size_t>(gen.Uniform(1, 300));
    const bool shortLines = seed % 3 == 0;
    // The lines stand one after another with two bytes after each, as in a batch.
    Bytes text;
    std::vector<LineSpan> spans;
    std::vector<Bytes> originals;
    for (int i = shortLines ? gen.Uniform(520, 800) : gen.Uniform(1, 60); i > 0; --i) {
      const Bytes line = shortLines ? gen.Text(gen.Uniform(0, 3)) : gen.Line();
      spans.push_back({text.size() + 3, line.size()});  // a few bytes before the first
      text += "xyz" + line;
      originals.push_back(line);
    }
    text.resize(text.size() + 3);
    // Other codes stand in the buffers before the lines' codes, and stay.
    const std::size_t before = static_cast<std::size_t>(gen.Uniform(0, 50));
    const Bytes other = gen.Line();
    const auto first = static_cast<std::uint32_t>(gen.Uniform(0, 0xFFFFFF));
    for (const auto& [name, variant] : EngineVariants(step)) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " " + name);
      LineEngineHandle engine = PrepareEngine(rules, variant);
      if (EnginePlain(engine)) continue;
      SweepBuffersHandle buffers = MakeSweepBuffers();
      Bytes work = text;
      auto* w = reinterpret_cast<unsigned char*>(work.data());
      Bytes otherCopy = other + Bytes(before, 'a');
      otherCopy.resize(before);
      CodePiece(engine, buffers, reinterpret_cast<unsigned char*>(otherCopy.data()), before, true, 0);
      const std::size_t draws = CodeLines(engine, buffers, w, spans.data(), spans.size(), before);
      EXPECT_EQ(work, text);  // only read
      StartDraws(buffers, first);
      std::size_t failed = 0;
      std::vector<std::uint32_t> lengths;
      AppendLengths(spans.data(), spans.size(), lengths);
      const std::size_t put = DrawLines(engine, buffers, lengths.data(), spans.size(), before, w + 3, failed);

      RandomSource plain{first};
      Bytes expected;
      std::size_t stop = spans.size();
      for (std::size_t i = 0; i < originals.size(); ++i) {
        const std::optional<Bytes> line = Plain(originals[i], rules, plain);
        if (!line) {
          stop = i;
          break;
        }
        expected += *line + "\r\n";
      }
      ASSERT_EQ(failed, stop);
      ASSERT_EQ(work.substr(3, put), expected);
      if (stop == spans.size()) {
        EXPECT_EQ(LcgAdvance(first, draws), plain.state);
      } else {
        ++stops;
      }
      lines += static_cast<int>(stop);
    }
  }
  EXPECT_GT(stops, 5);
  EXPECT_GT(lines, 3000);
}

// A long ligature's line after a short line, both in one region, at every offset of a
// block: the second line is the ligature's one byte.
TEST(Pieces, ALongLigatureAfterAShortLineIsOneByte) {
  for (const std::size_t length : {34, 40, 63, 64, 65, 100, 139, 140}) {
    RuleSet rules;
    rules.ligatures.push_back({Bytes(length, 'a'), 200});
    for (const auto& [name, variant] : EngineVariants()) {
      LineEngineHandle engine = PrepareEngine(rules, variant);
      for (std::size_t before = 0; before <= 64; ++before) {
        SCOPED_TRACE(std::string(name) + ": " + std::to_string(length) + " after " + std::to_string(before));
        Bytes text = Bytes(before, 'x') + "\r\n" + Bytes(length, 'a') + "\r\n";
        const LineSpan spans[] = {{0, before}, {before + 2, length}};
        SweepBuffersHandle buffers = MakeSweepBuffers();
        auto* w = reinterpret_cast<unsigned char*>(text.data());
        EXPECT_EQ(CodeLines(engine, buffers, w, spans, 2, 0), 0u);
        StartDraws(buffers, 0);
        std::size_t failed = 0;
        const std::uint32_t lengths[] = {static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(length)};
        const std::size_t put = DrawLines(engine, buffers, lengths, 2, 0, w, failed);
        EXPECT_EQ(failed, 2u);
        ASSERT_EQ(text.substr(0, put), Bytes(before, 'x') + "\r\n\xC8\r\n");
      }
    }
  }
}

// Long lines with stretches that cannot be cut (every two bytes side by side stand in some
// pattern), coded as one piece and among other lines, with short regions that make those
// stretches far longer than a region.
TEST(Pieces, StretchesThatCannotBeCutGiveTheLinesOfThePlainPasses) {
  RuleSet rules;
  rules.ligatures.push_back({"aa", 200});
  rules.ligatures.push_back({"aba", -201});
  PreferenceRule ab;
  ab.pattern = "ab";
  ab.codes = {'X', -'Y'};
  rules.preferences.push_back(ab);
  EquivalenceRule a;
  a.codes = {'a', 'A', 'B'};
  a.choiceCount = 3;
  rules.equivalences.push_back(a);
  Bytes mixed;
  for (int i = 0; i < 900; ++i) mixed += i % 7 == 0 ? "aab" : "ab";
  const std::vector<Bytes> lines = {Bytes(3001, 'a'), mixed, mixed + " " + Bytes(2500, 'a') + " x", "ab a"};
  for (const std::size_t step : {std::size_t{0}, std::size_t{5}}) {
    for (const auto& [name, variant] : EngineVariants(step)) {
      SCOPED_TRACE(std::string(name) + " step " + std::to_string(step));
      LineEngineHandle engine = PrepareEngine(rules, variant);
      RandomSource plain{777};
      // Each line as one piece.
      SweepBuffersHandle buffers = MakeSweepBuffers();
      for (const Bytes& line : lines) {
        const std::uint32_t first = plain.state;
        const std::optional<Bytes> expected = Plain(line, rules, plain);
        ASSERT_TRUE(expected.has_value());
        Bytes work = line;
        auto* w = reinterpret_cast<unsigned char*>(work.data());
        const std::size_t draws = CodePiece(engine, buffers, w, work.size(), true, 0);
        EXPECT_EQ(LcgAdvance(first, draws), plain.state);
        StartDraws(buffers, first);
        unsigned worst = 0;
        const std::size_t put = DrawPiece(engine, buffers, work.size(), 0, w, worst);
        EXPECT_EQ(TrimRight(work.substr(0, put)), *expected);
      }
      // All lines at once.
      Bytes text, expected;
      std::vector<LineSpan> spans;
      RandomSource again{777};
      for (const Bytes& line : lines) {
        spans.push_back({text.size(), line.size()});
        text += line + "\r\n";
        expected += *Plain(line, rules, again) + "\r\n";
      }
      SweepBuffersHandle many = MakeSweepBuffers();
      auto* w = reinterpret_cast<unsigned char*>(text.data());
      const std::size_t draws = CodeLines(engine, many, w, spans.data(), spans.size(), 0);
      EXPECT_EQ(LcgAdvance(777, draws), again.state);
      StartDraws(many, 777);
      std::size_t failed = 0;
      std::vector<std::uint32_t> lengths;
      AppendLengths(spans.data(), spans.size(), lengths);
      const std::size_t put = DrawLines(engine, many, lengths.data(), spans.size(), 0, w, failed);
      EXPECT_EQ(failed, spans.size());
      EXPECT_EQ(text.substr(0, put), expected);
    }
  }
}

}  // namespace
