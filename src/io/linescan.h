// The one line scanner: the rules by which the bytes of a text stream make lines, written
// once, for the reader that takes a line at a time and for the line loop, which splits a
// block of the input into lines anywhere, on any thread, once the state its first byte is
// read in is known. Its searches run with the machine's vector instructions or portably,
// with the same results; a scan can be told which (ScanKernel), so that tests reach each.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The rule set by which bytes make lines. In every one a byte 0 is no line byte (it is
// dropped), and a Ctrl-Z or the file's end is not among the bytes scanned: the bytes end
// before it.
enum class LineRule : std::uint8_t {
  // A text file: a line ends at CR, and an LF right after that CR goes with it. An LF is a
  // line byte, and so is every LF right after it and one CR right after such a run of LFs.
  kText,
  // The rules file: a line ends at CR LF, at a CR alone or at an LF alone.
  kRulesFile,
};

// How the scanner searches: the fastest way the machine has (AVX2, else SSE2, else the
// portable loops), or one of them by name. Each gives the same results.
enum class ScanKernel : std::uint8_t { kBest, kAvx2, kSse2, kPortable };

// The ways this machine can search, the portable one last.
std::vector<ScanKernel> MachineScanKernels();

// The scanner as a reading uses it: its rule set and its searches.
struct LineScanner {
  LineRule rule = LineRule::kText;
  ScanKernel kernel = ScanKernel::kBest;
};

// Where a byte of the input stands between the lines.
enum class LineState : std::uint8_t {
  kBetween,        // after a line end, or at the start: a byte begins the next line
  kInLine,         // in a line
  kAfterLineFeed,  // (text) in a line whose last byte is an LF: a CR goes into the line too
  kAfterReturn,    // after the CR that ended a line: an LF belongs to that line end
};

// Reading through a block of bytes, line by line.
struct LineScan {
  std::size_t at = 0;  // the next byte to look at
  LineState state = LineState::kBetween;
  LineScanner scanner;
  bool inPart = false;          // a part of a line is being read: from partStart on
  std::size_t partStart = 0;
  bool partContinues = false;   // the part goes on a line begun before the block
  bool partZeros = false;       // bytes 0 stand among the part's bytes (they are no line bytes)
};

// Reads on through bytes[scan.at .. length). True when a line ends there: its part is
// bytes[scan.partStart .. end), and scan.at stands after the byte that ended it. False when
// the bytes ran out first; a part is still open then when scan.inPart (a state in a line
// always opens one, also with no bytes left).
bool ScanLine(LineScan& scan, const unsigned char* bytes, std::size_t length, std::size_t& end);

// Outside a part, reads on over the empty lines (a CR, or CR LF, with no byte before it
// in its line) that a byte follows, and returns how many there were. A CR that is the
// last of the bytes is left to ScanLine. Text rules.
std::size_t SkipEmptyLines(LineScan& scan, const unsigned char* bytes, std::size_t length);

// Whether the scan stands where a block may end after a line: outside a part, after a
// line end.
inline bool AtLineBoundary(const LineScan& scan) {
  return !scan.inPart && (scan.state == LineState::kBetween || scan.state == LineState::kAfterReturn);
}

// The end of the last line that surely ends in bytes[0 .. length), whatever state they
// are read in, with a byte after it: a CR right after a byte that is neither 0, CR nor LF
// ends its line. 0 when there is none near the end. `state` becomes the state there. Text
// rules.
std::size_t SureLineEnd(const unsigned char* bytes, std::size_t length, LineState& state);

// The state a scan is in right after bytes[cut - 1], where a block is cut inside a line
// part (never right after its line end).
LineState StateInPartAt(const LineScanner& scanner, const unsigned char* bytes, std::size_t cut);

// Where a Ctrl-Z ends the bytes just read from a file: nothing after one is the file's.
std::size_t TextLength(const unsigned char* bytes, std::size_t length);

// Bytes just read from the file: where a Ctrl-Z ends them (at `length` when none does),
// and how many bytes that can end a line (CRs, for text) stand before that: a bound on the
// lines that end in them.
struct ReadBytes {
  std::size_t length = 0;
  std::size_t returns = 0;
};
ReadBytes ScanRead(const LineScanner& scanner, const unsigned char* bytes, std::size_t length);

// Where the n-th CR of bytes[0 .. length) stands (n >= 1; length when fewer stand there),
// and how many of the CRs before it come right after a CR or an LF: those mostly end empty
// lines. No line before the n-th CR ends on it or after it, so the bytes before it hold at
// most n - 1 line ends. Text rules.
struct NthReturn {
  std::size_t at = 0;
  std::size_t afterBreaks = 0;
};
NthReturn FindNthReturn(const LineScanner& scanner, const unsigned char* bytes, std::size_t length, std::size_t n);

// Whether bytes[0 .. length) may hold `lines` or more empty lines one after another: as
// many CR LF pairs and one more line end before them, or as many CRs alone and one more.
// Text rules.
bool MayHoldEmptyRun(const LineScanner& scanner, const unsigned char* bytes, std::size_t length, std::size_t lines);

// Removes the bytes 0 from the n bytes at p; returns how many bytes stay.
std::size_t DropZeroBytes(unsigned char* p, std::size_t n);
