// Where a chunk of the input is cut: after the last line that surely ends in its bytes,
// within the chunk's bounds of lines, parts and growth; or, in a line longer than a chunk,
// at a place where no match can span the cut. Bytes and the search's state go in, the cut
// comes out: nothing is read here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "io/linescan.h"

// What a chunk takes at most.
struct CutLimits {
  std::size_t mostLines = 0;   // lines, counted as its list holds them
  std::size_t mostParts = 0;   // parts
  std::size_t mostGrowth = 0;  // the bytes runs of empty lines may gain: each CR alone its LF
};

// A search for a cut in a long line part that holds bytes 0, as the rules see the part:
// with its bytes 0 left out. It goes on from where it looked before as more is read.
struct ZeroCutSearch {
  std::size_t part = SIZE_MAX;  // where the part looked at begins
  std::size_t looked = 0;       // bytes[part .. looked) looked at
  std::size_t held = 0;         // the bytes other than 0 among them
  int last = -1;                // the last byte other than 0 among them, and where it is
  std::size_t lastAt = 0;
};

// The search for a chunk's cut in bytes that grow as more are read: it goes on from where
// it stopped.
struct CutSearch {
  LineState entry = LineState::kBetween;  // the state the chunk's first byte is read in
  LineScan scan;                          // the lines read through so far
  std::size_t lines = 0;                  // as the chunk will list them: each line, and each of a few empty ones
  std::size_t parts = 0;                  // each long run of empty lines, and the run of lines before it
  std::size_t grown = 0;                  // the bytes the output of the runs of empty lines gains
  std::size_t cut = 0;                    // after the last line end found, with a byte after it
  LineState cutState = LineState::kBetween;
  bool pending = false;                    // a line ends at scan.at, the end of the bytes: sure once a byte follows
  bool full = false;                       // the chunk takes no more lines
  bool lineAlone = false;                  // the chunk holds a line read twice alone, and ends with it
  bool lineEnded = false;                  // with lineAlone: that line ended
  std::size_t lookedFrom = 0, looked = 0;  // the part of the open line looked at for a cut
  ZeroCutSearch zeroCut;                   // the same, with the bytes 0 left out
};

// The search for a chunk whose first byte is read in `entry`.
CutSearch StartCut(const LineScanner& scanner, LineState entry, bool lineAlone);

enum class CutFound : std::uint8_t {
  kCut,       // search.cut, in search.cutState, ends the chunk
  kReadOn,    // a line end waits for the byte after it: more bytes are needed
  kLongLine,  // all the bytes are one line's, which goes on: FindLongLineCut cuts it
};

// Looks for the chunk's cut among the line ends of bytes[0 .. length), which hold
// `returns` bytes that can end a line; with `ended` no byte follows them, and the chunk
// ends with them.
CutFound FindLineCut(CutSearch& search, const unsigned char* bytes, std::size_t length, std::size_t returns, bool ended,
                     const CutLimits& limits);

// In a long line: a run of bytes 0 at the end of its part of more than one byte becomes a
// single byte 0, since the rules take a run of them as they take one and none is a line
// byte. Returns how many went; `length` is as many shorter.
std::size_t CollapseZeroTail(CutSearch& search, unsigned char* bytes, std::size_t& length);

// In a long line: true, with search.cut, when its part has a place where no match can span
// a cut, behind its last byte 0 or among its bytes 0.
bool FindLongLineCut(CutSearch& search, const LineEngineHandle& engine, const unsigned char* bytes, std::size_t length);

// After a failure to read: the chunk ends after the last line whose end is sure, whose CR
// has a byte read after it, or whose LF ends it in an LF file (after the first one, with
// `firstOnly`); search.cut is 0 when no line's is.
void CutBeforeFailure(CutSearch& search, const unsigned char* bytes, std::size_t length, bool firstOnly);
