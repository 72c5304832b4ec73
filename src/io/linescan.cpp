#include "io/linescan.h"

#include <algorithm>
#include <cstring>

#include "io/scankernels.h"

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;
constexpr unsigned char kCtrlZ = 26;

// Opens the part of the line that the next byte begins or goes on, after the LF that
// belongs to a line end before it; false when no byte is left to begin a line.
bool OpenPart(LineScan& scan, const unsigned char* bytes, std::size_t length) {
  if (scan.state == LineState::kAfterReturn) {
    if (scan.at == length) return false;
    if (bytes[scan.at] == kLf) ++scan.at;
    scan.state = LineState::kBetween;
  }
  if (scan.state == LineState::kBetween) {
    if (scan.at == length) return false;
    scan.partContinues = false;
  } else {
    scan.partContinues = true;
  }
  scan.inPart = true;
  scan.partStart = scan.at;
  scan.partZeros = scan.returnBefore = false;
  return true;
}

// The line ends at the byte p: the part ends before it, and `after` is the state behind it.
bool EndPart(LineScan& scan, const unsigned char* bytes, const unsigned char* p, LineState after, std::size_t& end) {
  end = static_cast<std::size_t>(p - bytes);
  scan.state = after;
  scan.inPart = false;
  return true;
}

// Text rules: every LF within a line belongs to it (the one after a line-end CR is taken
// with the CR); a CR directly after an LF stays in the line as well, one CR only.
template <typename Search>
bool ScanTextPart(LineScan& scan, const unsigned char* bytes, std::size_t length, std::size_t& end) {
  const unsigned char* const stop = bytes + length;
  for (;;) {
    const unsigned char* p = Search::FindAny(bytes + scan.at, stop, {0, kCr, kLf, 0});
    if (p != bytes + scan.at) scan.state = LineState::kInLine;
    if (p == stop) {
      scan.at = length;
      return false;
    }
    scan.at = static_cast<std::size_t>(p - bytes) + 1;
    if (*p == kLf) {
      scan.state = LineState::kAfterLineFeed;
    } else if (*p == 0) {
      scan.partZeros = true;  // dropped, and it breaks a run of LFs
      scan.state = LineState::kInLine;
    } else if (scan.state == LineState::kAfterLineFeed) {
      scan.state = LineState::kInLine;  // one CR after a run of LFs stays in the line
    } else {
      return EndPart(scan, bytes, p, LineState::kAfterReturn, end);
    }
  }
}

// LF-file rules: an LF ends the line, and a CR right before it goes with the line end. The
// state tells whether the last byte read is a CR of the line.
template <typename Search>
bool ScanLineFeedPart(LineScan& scan, const unsigned char* bytes, std::size_t length, std::size_t& end) {
  const unsigned char* const stop = bytes + length;
  for (;;) {
    const unsigned char* from = bytes + scan.at;
    const unsigned char* p = Search::FindAny(from, stop, {0, kLf, 0, kLf});
    if (p != from) scan.state = p[-1] == kCr ? LineState::kReturnInLine : LineState::kInLine;
    if (p == stop) {
      scan.at = length;
      return false;
    }
    scan.at = static_cast<std::size_t>(p - bytes) + 1;
    if (*p == 0) {
      scan.partZeros = true;  // dropped: the CR before it is no longer right before an LF
      scan.state = LineState::kInLine;
      continue;
    }
    const bool afterReturn = scan.state == LineState::kReturnInLine;
    EndPart(scan, bytes, p, LineState::kBetween, end);
    if (afterReturn && end > scan.partStart) {
      --end;
    } else if (afterReturn) {
      scan.returnBefore = true;
    }
    return true;
  }
}

// Rules-file rules: a CR ends the line (an LF right after it goes with it), and so does an
// LF alone.
template <typename Search>
bool ScanRulesPart(LineScan& scan, const unsigned char* bytes, std::size_t length, std::size_t& end) {
  const unsigned char* const stop = bytes + length;
  for (;;) {
    const unsigned char* p = Search::FindAny(bytes + scan.at, stop, {0, kCr, kLf, 0});
    if (p != bytes + scan.at) scan.state = LineState::kInLine;
    if (p == stop) {
      scan.at = length;
      return false;
    }
    scan.at = static_cast<std::size_t>(p - bytes) + 1;
    if (*p != 0) return EndPart(scan, bytes, p, *p == kCr ? LineState::kAfterReturn : LineState::kBetween, end);
    scan.partZeros = true;
    scan.state = LineState::kInLine;
  }
}

}  // namespace

namespace {

template <typename Search>
bool ScanPart(LineScan& scan, const unsigned char* bytes, std::size_t length, std::size_t& end) {
  if (scan.scanner.rule == LineRule::kRulesFile) return ScanRulesPart<Search>(scan, bytes, length, end);
  if (scan.scanner.rule == LineRule::kLineFeeds) return ScanLineFeedPart<Search>(scan, bytes, length, end);
  return ScanTextPart<Search>(scan, bytes, length, end);
}

}  // namespace

bool ScanLine(LineScan& scan, const unsigned char* bytes, std::size_t length, std::size_t& end) {
  if (!scan.inPart && !OpenPart(scan, bytes, length)) return false;
  if (scan.scanner.kernel == ScanKernel::kPortable) return ScanPart<PortableSearch>(scan, bytes, length, end);
  return ScanPart<VectorSearch>(scan, bytes, length, end);
}

void DecideLineRule(LineScanner& scanner, const unsigned char* bytes, std::size_t length) {
  if (scanner.rule != LineRule::kFirstLineEnd) return;
  const unsigned char* end = bytes + length;
  const unsigned char* first = KernelsOf(scanner.kernel).findAny(bytes, end, {kCr, kLf, kCr, kLf});
  if (first != end) scanner.rule = *first == kLf ? LineRule::kLineFeeds : LineRule::kText;
}

namespace {

// In an LF file: LFs alone and CR LF pairs, each an empty line.
template <typename Search>
std::size_t SkipLineFeeds(LineScan& scan, const unsigned char* bytes, std::size_t length) {
  std::size_t count = 0;
  while (scan.at < length) {
    const std::size_t feeds = Search::RunOf(bytes + scan.at, bytes + length, kLf);
    const std::size_t pairs = feeds != 0 ? 0 : Search::PairsOf(bytes + scan.at, bytes + length, kCr, kLf);
    if (feeds + pairs == 0) break;
    scan.at += feeds + 2 * pairs;
    count += feeds + pairs;
  }
  return count;
}

// Text rules: CRs alone and CR LF pairs, each an empty line.
template <typename Search>
std::size_t SkipReturns(LineScan& scan, const unsigned char* bytes, std::size_t length) {
  std::size_t count = 0;
  for (;;) {
    if (scan.at == length) return count;
    if (scan.state == LineState::kAfterReturn) {
      if (bytes[scan.at] == kLf) {
        ++scan.at;
        scan.state = LineState::kBetween;
        continue;
      }
      if (bytes[scan.at] != kCr || scan.at + 1 == length) return count;
      // CRs right after a line end: empty lines, one each, the last of the bytes left.
      const std::size_t run = std::min(Search::RunOf(bytes + scan.at, bytes + length, kCr), length - scan.at - 1);
      scan.at += run;
      count += run;
      continue;
    }
    if (scan.state != LineState::kBetween) return count;
    const std::size_t pairs = Search::PairsOf(bytes + scan.at, bytes + length, kCr, kLf);
    scan.at += 2 * pairs;
    count += pairs;
    if (scan.at + 1 >= length || bytes[scan.at] != kCr) return count;
    ++scan.at;
    ++count;
    scan.state = LineState::kAfterReturn;
  }
}

template <typename Search>
std::size_t SkipWith(LineScan& scan, const unsigned char* bytes, std::size_t length) {
  if (scan.scanner.rule != LineRule::kLineFeeds) return SkipReturns<Search>(scan, bytes, length);
  return scan.state == LineState::kBetween ? SkipLineFeeds<Search>(scan, bytes, length) : 0;
}

}  // namespace

std::size_t SkipEmptyLines(LineScan& scan, const unsigned char* bytes, std::size_t length) {
  if (scan.inPart) return 0;
  if (scan.scanner.kernel == ScanKernel::kPortable) return SkipWith<PortableSearch>(scan, bytes, length);
  return SkipWith<VectorSearch>(scan, bytes, length);
}

std::size_t SureLineEnd(const LineScanner& scanner, const unsigned char* bytes, std::size_t length, LineState& state) {
  if (scanner.rule == LineRule::kLineFeeds) {
    const void* found = length < 2 ? nullptr : memrchr(bytes, kLf, length - 1);
    if (found == nullptr) return 0;
    state = LineState::kBetween;
    return static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes) + 1;
  }
  constexpr int kTries = 16;
  std::size_t end = length;
  for (int i = 0; i < kTries && end > 1; ++i) {
    const void* found = memrchr(bytes + 1, kCr, end - 1);
    if (found == nullptr) return 0;
    const auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
    const unsigned char before = bytes[at - 1];
    if (before != 0 && before != kCr && before != kLf && at + 1 < length) {
      if (bytes[at + 1] == kLf) {
        state = LineState::kBetween;
        return at + 2;
      }
      state = LineState::kAfterReturn;
      return at + 1;
    }
    end = at;
  }
  return 0;
}

LineState StateInPartAt(const LineScanner& scanner, const unsigned char* bytes, std::size_t cut) {
  if (scanner.rule == LineRule::kLineFeeds) {
    return bytes[cut - 1] == kCr ? LineState::kReturnInLine : LineState::kInLine;
  }
  if (scanner.rule != LineRule::kRulesFile && bytes[cut - 1] == kLf) return LineState::kAfterLineFeed;
  return LineState::kInLine;
}

std::size_t TextLength(const unsigned char* bytes, std::size_t length) {
  const void* end = std::memchr(bytes, kCtrlZ, length);
  return end == nullptr ? length : static_cast<std::size_t>(static_cast<const unsigned char*>(end) - bytes);
}

namespace {

// The byte that ends the lines of `scanner`'s files, but for the LF after a CR.
unsigned char EndByte(const LineScanner& scanner) { return scanner.rule == LineRule::kLineFeeds ? kLf : kCr; }

}  // namespace

ReadBytes ScanRead(const LineScanner& scanner, const unsigned char* bytes, std::size_t length) {
  return KernelsOf(scanner.kernel).countUntil(bytes, length, EndByte(scanner), kCtrlZ);
}

NthReturn FindNthReturn(const LineScanner& scanner, const unsigned char* bytes, std::size_t length, std::size_t n) {
  return KernelsOf(scanner.kernel).findNth(bytes, length, n, EndByte(scanner));
}

bool MayHoldEmptyRun(const LineScanner& scanner, const unsigned char* bytes, std::size_t length, std::size_t lines) {
  // In a row: 2 (lines + 1) bytes each a CR or an LF, or lines + 1 CRs (LFs).
  return KernelsOf(scanner.kernel).holdsRun(bytes, length, 2 * lines + 2, EndByte(scanner), lines + 1);
}

std::size_t DropZeroBytes(unsigned char* p, std::size_t n) {
  unsigned char* out = std::find(p, p + n, 0);
  for (const unsigned char* in = out; in < p + n; ++in) {
    *out = *in;
    out += *in != 0;
  }
  return static_cast<std::size_t>(out - p);
}
