// Pieces of lines, for transforming many lines (or one long line) on several threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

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
std::size_t NextPieceEnd(const LineEngineHandle& engine, const unsigned char* w, std::size_t n,
                         std::size_t from, std::size_t length);

// The last place in the line part w[0..n) where a piece may end, not before `from`, 0 when
// there is none; when the part begins its line, not before the longest word-start pattern.
std::size_t LastPieceEnd(const LineEngineHandle& engine, const unsigned char* w, std::size_t n, bool lineStart,
                         std::size_t from = 0);

// Whether some line can hold a code that is no byte (and so stop the run).
bool EngineMayStop(const LineEngineHandle& engine);

// Takes the pattern matches (and the word starts when the piece begins its line) of the
// piece's n bytes at w, keeping its codes in `buffers` from entry `at` on (the codes of
// pieces coded before, below `at`, stay); returns how many draws it needs. The piece's
// bytes serve as its working line.
std::size_t CodePiece(const LineEngineHandle& engine, SweepBuffersHandle& buffers, unsigned char* w,
                      std::size_t n, bool lineStart, std::size_t at);

// Makes room for the codes of pieces of n bytes in all (they need no more room then).
void ReserveCodes(SweepBuffersHandle& buffers, std::size_t n);

// The draws of the pieces drawn next with `buffers` follow `state`.
void StartDraws(SweepBuffersHandle& buffers, std::uint32_t state);

// Draws for the piece coded in `buffers` at `at`, after the draws made before with them,
// and puts its bytes at `out` (which may be the piece's own bytes); returns how many.
// `worst` collects the bytes, 256 and up for a code that is no byte.
std::size_t DrawPiece(const LineEngineHandle& engine, SweepBuffersHandle& buffers, std::size_t n,
                      std::size_t at, unsigned char* out, unsigned& worst);
