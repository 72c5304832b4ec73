// The engine's interface for work shared among threads: many lines (or one long line) cut
// into pieces that any thread codes apart, then drawn in order, each from a random state
// known before any draw is made. The engine itself starts no thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"

// A line splits into pieces between two bytes that stand side by side in no pattern: no
// match spans such a place, so each piece takes its matches alone, and only the draws
// chain the pieces, in order. The number of draws of a piece follows from its codes, so
// every piece knows its first random state before any draw is made.

// Whether the engine runs the plain passes (then lines are not split into pieces).
bool EnginePlain(const LineEngineHandle& engine);

// The working buffers of one thread that codes and draws pieces.
struct SweepBuffersHandle {
  std::unique_ptr<SweepBuffers, EngineDelete> buffers;
};
SweepBuffersHandle MakeSweepBuffers();

// The end of the piece of the line w[0..n) that starts at `from`: the first place at
// least `length` bytes on where the line may split (n when there is none). The first
// piece is never shorter than the longest word-start pattern.
std::size_t NextPieceEnd(const LineEngineHandle& engine, const unsigned char* w, std::size_t n, std::size_t from,
                         std::size_t length);

// The last place in the line part w[0..n) where a piece may end, not before `from`, 0 when
// there is none; when the part begins its line, not before the longest word-start pattern.
std::size_t LastPieceEnd(const LineEngineHandle& engine, const unsigned char* w, std::size_t n, bool lineStart,
                         std::size_t from = 0);

// For a line part that holds bytes 0, which the rules do not see: whether a piece may end
// between the byte `first` and the byte `second` that follows it once the bytes 0 between
// them are left out (no pattern holds them one after the other), and how many bytes other
// than 0 a piece that begins its line holds at least.
bool PieceMayEndBetween(const LineEngineHandle& engine, unsigned char first, unsigned char second);
std::size_t LeastFirstPiece(const LineEngineHandle& engine);

// Whether some line can hold a code that is no byte (and so stop the run).
bool EngineMayStop(const LineEngineHandle& engine);

// Takes the pattern matches (and the word starts when the piece begins its line) of the
// piece's n bytes at w, keeping its codes in `buffers` from entry `at` on (the codes of
// pieces coded before, below `at`, stay; those from at + n on may change); returns how
// many draws it needs. The piece's bytes may serve as its working line.
std::size_t CodePiece(const LineEngineHandle& engine, SweepBuffersHandle& buffers, unsigned char* w, std::size_t n,
                      bool lineStart, std::size_t at);

// The draws of the pieces drawn next with `buffers` follow `state`.
void StartDraws(SweepBuffersHandle& buffers, std::uint32_t state);

// Draws for the piece coded in `buffers` at `at`, after the draws made before with them,
// and puts its bytes at `out` (which may be the piece's own bytes); returns how many.
// `worst` collects the bytes, 256 and up for a code that is no byte.
std::size_t DrawPiece(const LineEngineHandle& engine, SweepBuffersHandle& buffers, std::size_t n, std::size_t at,
                      unsigned char* out, unsigned& worst);

// A line among many coded and drawn at once: its bytes are text[start .. start + length).
// Kept in 32 bits each, so that a list of many short lines stays small: the text of one
// call stays below 4 GiB (a chunk of the line loop holds at most 1 GiB).
struct LineSpan {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  LineSpan() = default;
  LineSpan(std::size_t first, std::size_t bytes)
      : start(static_cast<std::uint32_t>(first)), length(static_cast<std::uint32_t>(bytes)) {}
};

// Appends the lengths of `count` lines to `lengths`: what DrawLines takes of them.
inline void AppendLengths(const LineSpan* lines, std::size_t count, std::vector<std::uint32_t>& lengths) {
  for (std::size_t k = 0; k < count; ++k) lengths.push_back(lines[k].length);
}

// Codes `count` whole lines at once, as one CodePiece call for each would (the codes of
// line k follow those of line k - 1, from entry `at` on), and returns how many draws they
// need; the text is only read. Much faster than a call for each line when lines are short.
std::size_t CodeLines(const LineEngineHandle& engine, SweepBuffersHandle& buffers, const unsigned char* text,
                      const LineSpan* lines, std::size_t count, std::size_t at);

// Draws the lines coded by CodeLines from entry `at` on, given by their lengths, after the
// draws made before with `buffers`, and puts their results one after another at `out`,
// each without its trailing blanks and followed by CR LF (an LF alone with `lineFeeds`).
// Stops before the first line that holds a code that is no byte and sets `failed` to its
// index (to `count` when there is none). Returns the bytes put: at most each line's bytes
// and 2 more, so `out` may be where the lines stand when each is followed by two bytes of
// its own (the codes are read, never the text).
std::size_t DrawLines(const LineEngineHandle& engine, SweepBuffersHandle& buffers, const std::uint32_t* lengths,
                      std::size_t count, std::size_t at, unsigned char* out, std::size_t& failed,
                      bool lineFeeds = false);
