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
  // An LF text file: a line ends at LF, and a CR right before that LF goes with it. Any
  // other CR is a line byte.
  kLineFeeds,
  // A text file whose first line end decides (DecideLineRule): an LF alone first makes it
  // an LF file, a CR first (or CR LF) a text file. Until then it is read as a text file,
  // which reads bytes without CR or LF as an LF file does.
  kFirstLineEnd,
  // The rules file: a line ends at CR LF, at a CR alone or at an LF alone.
  kRulesFile,
};

// The bytes that end a result line of a text read by `rule`: CR LF, or LF alone for an LF
// file.
inline std::size_t ResultLineEndBytes(LineRule rule) { return rule == LineRule::kLineFeeds ? 1 : 2; }

// How the scanner searches: the fastest way the machine has (AVX2, else SSE2, else the
// portable loops), or one of them by name. Each gives the same results. The searches of a
// line, which mostly stop within a few bytes, run SSE2 for both vector kernels.
enum class ScanKernel : std::uint8_t { kBest, kAvx2, kSse2, kPortable };

// The ways this machine can search, the portable one last.
std::vector<ScanKernel> MachineScanKernels();

// The scanner as a reading uses it: its rule set and its searches.
struct LineScanner {
  LineRule rule = LineRule::kText;
  ScanKernel kernel = ScanKernel::kBest;
};

// For a file whose first line end decides its rules: once bytes[0 .. length) hold a CR
// or an LF, the first of them decides; the scanner's rule stays as it is otherwise, and
// for every other rule.
void DecideLineRule(LineScanner& scanner, const unsigned char* bytes, std::size_t length);

// Where a byte of the input stands between the lines.
enum class LineState : std::uint8_t {
  kBetween,        // after a line end, or at the start: a byte begins the next line
  kInLine,         // in a line
  kAfterLineFeed,  // (text) in a line whose last byte is an LF: a CR goes into the line too
  kAfterReturn,    // after the CR that ended a line: an LF belongs to that line end
  kReturnInLine,   // (LF file) in a line whose last byte is a CR: an LF next ends the line
                   // and takes the CR with it
};

// Reading through a block of bytes, line by line.
struct LineScan {
  std::size_t at = 0;  // the next byte to look at
  LineState state = LineState::kBetween;
  LineScanner scanner;
  bool inPart = false;  // a part of a line is being read: from partStart on
  std::size_t partStart = 0;
  bool partContinues = false;  // the part goes on a line begun before the block
  bool partZeros = false;      // bytes 0 stand among the part's bytes (they are no line bytes)
  // (LF file) the line ended at an LF first in its part, and the CR before it, the line's
  // last byte before the block, goes with the line end.
  bool returnBefore = false;
};

// Reads on through bytes[scan.at .. length). True when a line ends there: its part is
// bytes[scan.partStart .. end), and scan.at stands after the byte that ended it. False when
// the bytes ran out first; a part is still open then when scan.inPart (a state in a line
// always opens one, also with no bytes left).
bool ScanLine(LineScan& scan, const unsigned char* bytes, std::size_t length, std::size_t& end);

// Outside a part, reads on over the empty lines (a CR, or CR LF, with no byte before it
// in its line; in an LF file an LF, or CR LF) that a byte follows, and returns how many
// there were. A CR that is the last of the bytes is left to ScanLine. Not for the rules
// file.
std::size_t SkipEmptyLines(LineScan& scan, const unsigned char* bytes, std::size_t length);

// Whether the scan stands where a block may end after a line: outside a part, after a
// line end.
inline bool AtLineBoundary(const LineScan& scan) {
  return !scan.inPart && (scan.state == LineState::kBetween || scan.state == LineState::kAfterReturn);
}

// The end of the last line that surely ends in bytes[0 .. length), whatever state they
// are read in, with a byte after it: a CR right after a byte that is neither 0, CR nor LF
// ends its line; in an LF file, every LF does. 0 when there is none near the end. `state`
// becomes the state there. Not for the rules file.
std::size_t SureLineEnd(const LineScanner& scanner, const unsigned char* bytes, std::size_t length, LineState& state);

// The state a scan is in right after bytes[cut - 1], where a block is cut inside a line
// part (never right after its line end).
LineState StateInPartAt(const LineScanner& scanner, const unsigned char* bytes, std::size_t cut);

// Where a Ctrl-Z ends the bytes just read from a file: nothing after one is the file's.
std::size_t TextLength(const unsigned char* bytes, std::size_t length);

// Bytes just read from the file: where a Ctrl-Z ends them (at `length` when none does),
// and how many bytes that can end a line (CRs, or LFs in an LF file) stand before that: a
// bound on the lines that end in them.
struct ReadBytes {
  std::size_t length = 0;
  std::size_t returns = 0;
};
ReadBytes ScanRead(const LineScanner& scanner, const unsigned char* bytes, std::size_t length);

// Where the n-th CR of bytes[0 .. length) stands (n >= 1; length when fewer stand there),
// and how many of the CRs before it come right after a CR or an LF: those mostly end empty
// lines. No line before the n-th CR ends on it or after it, so the bytes before it hold at
// most n - 1 line ends. In an LF file the same for its LFs. Not for the rules file.
struct NthReturn {
  std::size_t at = 0;
  std::size_t afterBreaks = 0;
};
NthReturn FindNthReturn(const LineScanner& scanner, const unsigned char* bytes, std::size_t length, std::size_t n);

// Whether bytes[0 .. length) may hold `lines` or more empty lines one after another: as
// many CR LF pairs and one more line end before them, or as many CRs alone and one more
// (in an LF file, LFs alone). Not for the rules file.
bool MayHoldEmptyRun(const LineScanner& scanner, const unsigned char* bytes, std::size_t length, std::size_t lines);

// Removes the bytes 0 from the n bytes at p; returns how many bytes stay.
std::size_t DropZeroBytes(unsigned char* p, std::size_t n);
