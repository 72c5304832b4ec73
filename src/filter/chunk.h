// A chunk of the input: bytes as they come from the file, cut where a line ends or where a
// long line may be split, coded and drawn by any thread, independently of the chunks
// around it but for its first random state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "io/linescan.h"

// A chunk takes at most a line for every this many of its usual bytes, so that the list of
// its lines' lengths (4 bytes a line) stays within a quarter of its bytes, and the room
// for the LF that a line ending in a CR alone gains within a 16th. Lines shorter than that
// on average make shorter chunks.
inline constexpr std::size_t kBytesPerLine = 16;

// A chunk takes at most a part for every this many of its usual bytes (8 bytes a part):
// each long run of empty lines is one, and so is the run of lines before it.
inline constexpr std::size_t kBytesPerPart = 32;

// The whole lines gathered for one call of the engine, at most: coded as they come, they
// take no more room on the coding thread, however many lines a chunk has.
inline constexpr std::size_t kLineBatch = 512;

// Empty lines that come this many or more at a time are a run of their own: one part, which
// takes no room in the codes and is drawn as line ends alone. Fewer go with the lines
// around them, each one a line in the chunk's list.
inline constexpr std::size_t kLongEmptyRun = 16;

struct Chunk {
  // Set by the reading thread.
  std::vector<unsigned char> bytes;  // bytes[0 .. length) are the chunk's; after drawing, its output
  std::size_t length = 0;
  std::size_t usualLength = 0;            // the length chunks have, for which the codes get their room
  LineState entry = LineState::kBetween;  // the state its first byte is read in
  LineScanner scanner;                    // the rules its bytes are read by
  bool endsInput = false;                 // the input ends after it: a line still open there ends with it
  bool check = false;                     // drawn only to learn whether its line stops; never written
  bool checkStart = false;                // the first chunk of a line drawn twice: its first state is kept
  bool again = false;                     // the first chunk of such a line the second time: it starts from that state
  bool reread = false;  // a chunk of such a line the second time: it cannot stop unless the file changed

  // Set by coding, in the order of the lines: pieces of lines coded one by one, runs of
  // whole lines coded together (at most kLineBatch a run, their lengths in `lineLengths`),
  // and runs of empty lines. Only the first part can go on a line begun before, and only
  // the last one can go on after the chunk.
  struct Part {
    enum class Kind : std::uint8_t { kPiece, kLines, kEmptyLines };
    Part(Kind k, std::size_t n) : kind(k), count(static_cast<std::uint32_t>(n)) {}
    Kind kind;
    std::uint32_t count;  // a piece's bytes, or how many lines: at most a chunk's bytes
  };
  std::vector<Part> parts;
  std::vector<std::uint32_t> lineLengths;  // of the whole lines of the runs of kLines, in order
  bool firstContinues = false;             // the first part goes on a line begun before the chunk
  bool lastOpen = false;                   // the last part's line goes on in the next chunk
  std::size_t lineBytes = 0;               // the bytes of all parts
  std::size_t lineEnds = 0;                // the lines that end in the chunk
  std::size_t linesBegun = 0;              // the lines that begin in the chunk
  std::uint64_t draws = 0;
  SweepBuffersHandle* sweep = nullptr;  // where its codes are kept, from coding to drawing

  // Set when the chunk is taken for drawing: the state before its first draw.
  std::uint32_t firstState = 0;

  // Set by drawing: bytes[0 .. outLength) are to be written; the last part's trailing
  // blanks, when its line goes on, are not among them but counted in heldBlanks.
  std::size_t outLength = 0;
  std::size_t lastLineEnd = kNoLineEnd;  // bytes[0 .. lastLineEnd) end on a whole line
  static constexpr std::size_t kNoLineEnd = SIZE_MAX;
  std::size_t heldBlanks = 0;
  bool firstHasText = false;       // the first part, going on a line, puts a byte other than a blank
  bool stops = false;              // a line holds a code that is no byte: the output ends before it
  std::size_t endsBeforeStop = 0;  // with stops: the lines that end in the chunk before that one
};

// Splits the chunk into line parts and codes them; sets the parts and the draws.
void CodeChunk(const LineEngineHandle& engine, Chunk& chunk);

// Draws the coded chunk from its first state and puts its output together at the front of
// its bytes: each line's result, its trailing blanks removed, then CR LF (LF in an LF file).
void DrawChunk(const LineEngineHandle& engine, Chunk& chunk);
