// The per-line transformation and its random source.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/bytes.h"
#include "rules/rules.h"

// The one 24-bit pseudo-random state of the run.
struct RandomSource {
  std::uint32_t state = 327680;  // 50000h at program start
};

// Replaces bits 8..23 of the state from the two top 16-bit words of the double's bits.
void SeedRandom(RandomSource& random, double seed);

// The seed from the time of day: (((h*60+m)*60+s)*100+c)/100 computed in double, rounded
// to the nearest float and widened back to double (10:00:00.50 gives 36000.5).
double SeedFromClock(int hours, int minutes, int seconds, int hundredths);

// Advances the state and returns it as state / 2^24.
float DrawRandom(RandomSource& random);

// The index of a draw among n choices: (state * n) >> 24 after advancing, in exact
// integer arithmetic.
int DrawIndex(RandomSource& random, int choiceCount);

// Turns one input line into its output line, advancing the random source by one draw for
// each position that has an equivalence rule. "Illegal function call" (after all draws of
// the line) for a code whose absolute value is above 255, -32768 included. Ligatures with
// empty text are no rules; counts and codes beyond what a rule holds are not used.
Bytes TransformLine(const Bytes& line, const RuleSet& rules, RandomSource& random);

// The rule set prepared for fast transformation, with working buffers reused from line to
// line. Built once per run.
struct LineEngine;
// The working buffers of one thread that codes and draws pieces of lines.
struct SweepBuffers;
// The threads that transform batches of lines.
struct BatchWorkers;

// Ends the objects above, whose definitions only the engine's sources see.
struct EngineDelete {
  void operator()(LineEngine* engine) const;
  void operator()(SweepBuffers* buffers) const;
  void operator()(BatchWorkers* workers) const;  // waits for a batch still being transformed
};

// Heap-owned prepared engine.
struct LineEngineHandle {
  std::unique_ptr<LineEngine, EngineDelete> engine;
};

LineEngineHandle PrepareEngine(const RuleSet& rules);

// The same with a chosen number of positions swept per step (0: the engine's own choice,
// which suits every line); small steps let tests cross many step boundaries.
LineEngineHandle PrepareEngine(const RuleSet& rules, std::size_t stepLength);

// TransformLine with the prepared engine: the result replaces `line`. Gives the same bytes
// and the same draws as TransformLine, and stops the same way (the line's bytes are then
// left undefined). Memory beyond the line stays a few blocks, whatever its length.
void TransformLineInPlace(LineEngineHandle& engine, RandomSource& random, Bytes& line);

// ---- Pieces of lines, for transforming many lines (or one long line) on several threads.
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

// Many lines transformed at once: `text` holds them one after another, each followed by
// two bytes 0 (as a string's end follows its last byte, so that no pattern reads on into
// the next line; they also make room for the CR LF of the result): line i stands at
// starts[i] .. starts[i + 1] - 2. The first line may be the rest of a line whose
// beginning came in an earlier batch, and the last one may go on in a later batch; such
// parts end where a piece may end (NextPieceEnd, LastPieceEnd). Afterwards `output`
// lists the parts of the text that, written in order, give the result lines each
// followed by CR LF, except that the last line, when it goes on, has neither its CR LF
// nor its trailing blanks taken off. FinishBatch returns the index of the first line that
// stops with "Illegal function call" (the output then ends before it, and the random
// state is undefined), or the number of lines.
struct LineBatch {
  Bytes text;
  std::vector<std::size_t> starts = std::vector<std::size_t>(1, 0);
  bool firstGoesOn = false;  // the first line is the rest of a line begun before
  bool lastGoesOn = false;   // the last line goes on in the next batch
  struct Part {
    std::size_t start = 0, length = 0;
  };
  std::vector<Part> output;
  std::size_t firstResultBytes = 0;  // the bytes of the first line's result, without CR LF
  std::size_t LineCount() const { return starts.size() - 1; }
  void Clear() {
    text.clear();
    starts.assign(1, 0);
    firstGoesOn = lastGoesOn = false;
    output.clear();
    firstResultBytes = 0;
  }
  // Ends the line whose bytes were put after the text.
  void EndLine() {
    text.append(2, '\0');
    starts.push_back(text.size());
  }
};

// The threads that transform batches: a coordinating one that takes each batch in turn
// while the caller reads, and the ones it shares the work with. Made once per run.
struct BatchWorkersHandle {
  std::unique_ptr<BatchWorkers, EngineDelete> workers;
};
// threads: how many transform at once (0: the machine's choice, more than its cores, up
// to a limit); pieceLength: the length pieces aim at (0: the engine's own choice).
void StartBatchWorkers(BatchWorkersHandle& handle, std::size_t threads = 0, std::size_t pieceLength = 0);
// How many threads transform at once (1 when none were started).
std::size_t BatchThreads(const BatchWorkersHandle& handle);

// Starts transforming the batch; the engine, the random source and the batch belong to
// the workers until FinishBatch.
void StartBatch(BatchWorkersHandle& workers, LineEngineHandle& engine, RandomSource& random, LineBatch& batch);
// Waits for the batch started last and returns the first line that stops, or the number
// of lines (a failure of the work, such as running out of memory, is thrown here).
std::size_t FinishBatch(BatchWorkersHandle& workers);
