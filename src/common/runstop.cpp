/*
 * Makes the RunStop objects that carry the end of a run to their catcher, and reads them there.
 * RunError throws what ErrorStop fills in, EndRun throws one without the error flag, and KindOf
 * and FormatAddress interpret the result. The address is made from the caller's source position,
 * not from memory.
 */
#include "common/runstop.h"

#include <cstdio>
#include <cstring>

namespace {

// A stable 16-bit number for a source file: FNV-1a of its base name, folded.
std::uint16_t FileNumber(const char* path) {
  // Without the directory, the number is the same wherever the sources are built.
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  std::uint32_t h = 2166136261u;
  for (const char* p = base; *p; ++p) {
    h ^= static_cast<unsigned char>(*p);
    h *= 16777619u;
  }
  return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFF));
}

}  // namespace

// `where` is passed on explicitly; the default would name this line instead of the caller's.
void RunError(const char* message, std::source_location where) { RunError(message, {}, {}, where); }

void RunError(const char* message, const Bytes& detail, const std::string& reason, std::source_location where) {
  throw ErrorStop(message, detail, reason, where);
}

RunStop ErrorStop(const char* message, const Bytes& detail, const std::string& reason, std::source_location where) {
  RunStop stop;
  stop.error = true;
  stop.status = 1;
  stop.message = message;
  stop.segment = FileNumber(where.file_name());
  stop.offset = static_cast<std::uint16_t>(where.line());
  stop.detail = detail;
  stop.reason = reason;
  return stop;
}

StopKind KindOf(const RunStop& stop) {
  // A signal stop leaves `error` false, so it must be recognised before the test for a normal end.
  if (stop.signal != 0) return StopKind::kSignal;
  if (!stop.error) return StopKind::kEnd;
  // The stops the rules and the input's bytes make; every other message is the machine's
  // or the file system's.
  static const char* const kRulesStops[] = {"Illegal function call", "Overflow", "Subscript out of range",
                                            "Type mismatch", "Input past end of file"};
  for (const char* message : kRulesStops) {
    // The whole text must match; a message not listed here counts as a failure of the machine.
    if (stop.message == message) return StopKind::kRulesStop;
  }
  return StopKind::kFailure;
}

void EndRun(int status, const Bytes& detail) {
  RunStop stop;
  stop.status = status;
  stop.detail = detail;
  throw stop;
}

Bytes FormatAddress(const RunStop& stop) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", stop.segment, stop.offset);
  return text;
}
