#include "driver/mainflow.h"

#include <cstdint>

#include "common/cp437.h"
#include "common/signals.h"
#include "console/pressanykey.h"
#include "driver/selectfiles.h"
#include "filter/filter.h"
#include "io/files.h"

namespace {

constexpr const char* kControlFile = "scrivlet.ini";

// Closes both streams; the writer's close writes out its buffer and can fail ("Disk full").
void CloseStreams(RunContext& context) {
  if (context.output.fd >= 0) CloseWriter(context.output);
  if (context.input.fd >= 0) CloseReader(context.input);
}

// The same when the run already ends in failure: a second failure changes nothing.
void CloseStreamsAfterFailure(RunContext& context) {
  try {
    CloseStreams(context);
  } catch (const RunStop&) {
  }
  if (context.input.fd >= 0) CloseReader(context.input);
}

// The error report, written straight to standard output at the cursor, and on an
// interactive console the final key prompt.
void ReportError(RunContext& context, const RunStop& stop) {
  Platform& platform = *context.console.platform;
  ShowScreen(context.console);
  platform.WriteOut("\r\n" + stop.message + " in module SCRIVLET at address " +
                    FormatAddress(stop) + "\r\n");
  CloseStreamsAfterFailure(context);
  if (!platform.StdinIsConsole() || !platform.StdoutIsConsole()) return;
  platform.WriteOut("\r\nHit any key to return to system");
  platform.Pause(500);
  KeyString key;
  while (platform.NextKey(false, key) && !key.empty()) {
  }
  while (gStopSignal == 0 && platform.NextKey(true, key) && key.empty()) {
  }
  platform.WriteOut("\r\n");
}

}  // namespace

RunContext MakeRunContext(Platform& platform) {
  RunContext context;
  context.console = MakeConsole(platform);
  return context;
}

void CentreText(Console& console, const Bytes& text) {
  const std::size_t half = text.size() / 2;
  const int column = half >= 39 ? 1 : 40 - static_cast<int>(half);
  LocateColumn(console, static_cast<std::int16_t>(column));
  PutLine(console, text);
}

void MainFlow(RunContext& context, const Bytes& commandText) {
  MainFlow(context, commandText, NameOf(commandText).written);
}

void MainFlow(RunContext& context, const Bytes& commandText, const std::string& commandBytes) {
  Console& console = context.console;
  ClearScreen(console);
  CentreText(console, "Scrivlet");
  CentreText(console, kNoticeLine);
  PutLine(console, "");
  if (!FileHasData(kControlFile)) {
    PutLine(console, " Control file 'scrivlet.ini' not found");
    EndRun(1);
  }
  context.rules = LoadRules([&console](const Bytes& entryLine) {
    PutText(console, "Error in preference ");
    PutText(console, Trim(entryLine));
    NextZone(console);
    PutText(console, "unequal lengths");
    PressAnyKey(console);
    EndRun(1);
  });
  PutLine(console, "This program will selectively substitute letters in a text file,");
  PutLine(console, "as controlled by the file 'scrivlet.ini'");
  SelectFiles(console, context.insertMode, commandText, commandBytes, context.input,
              context.output);

  // Seeded once, after the output is open and before the first line is read.
  const TimeOfDay now = console.platform->Now();
  SeedRandom(context.random, SeedFromClock(now.hours, now.minutes, now.seconds, now.hundredths));

  LineEngineHandle engine = PrepareEngine(context.rules);
  // An input that passed the probe has a line.
  FilterLines(context.input, context.output, engine, context.random);
  EndRun(0);
}

std::string CommandBytes(const std::vector<std::string>& arguments) {
  std::string bytes;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) bytes.push_back(' ');
    bytes += arguments[i];
  }
  const std::size_t end = bytes.find_first_of(std::string("\r\0", 2));
  if (end != std::string::npos) bytes.resize(end);
  const std::size_t start = bytes.find_first_not_of(' ');
  bytes.erase(0, start == std::string::npos ? bytes.size() : start);
  return bytes;
}

// A blank, a CR or a byte 0 is never part of a UTF-8 sequence, so cutting and trimming
// before the decoding gives what they give after it.
Bytes CommandText(const std::vector<std::string>& arguments, bool utf8Locale) {
  const std::string bytes = CommandBytes(arguments);
  return UpperCase(utf8Locale ? Utf8ToCp437(bytes) : bytes);
}

int FinishRun(RunContext& context, RunStop stop) {
  Console& console = context.console;
  if (stop.signal != 0) {
    CloseStreamsAfterFailure(context);
  } else if (!stop.error) {
    try {
      CloseStreams(context);
    } catch (const RunStop& failure) {
      stop = failure;
    }
  }
  if (stop.error) {
    ReportError(context, stop);
  } else {
    ShowScreen(console);
  }
  console.platform->Restore();
  return stop.status;
}
