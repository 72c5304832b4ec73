#include "driver/mainflow.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include "common/cp437.h"
#include "common/escape.h"
#include "common/signals.h"
#include "console/pressanykey.h"
#include "console/progress.h"
#include "driver/selectfiles.h"
#include "driver/stopreport.h"
#include "filter/filter.h"
#include "io/files.h"

namespace {

// Closes both streams; the writer's close writes out its buffer and can fail ("Disk full").
void CloseStreams(RunContext& context) {
  if (context.output.fd >= 0) CloseWriter(context.output);
  if (context.input.file) CloseReader(context.input);
}

// The same when the run already ends in failure: a second failure changes nothing.
void CloseStreamsAfterFailure(RunContext& context) {
  try {
    CloseStreams(context);
  } catch (const RunStop&) {
  }
  if (context.input.file) CloseReader(context.input);
}

// Closes the streams as the kind of the stop has it: after a failure of the machine the new
// output is removed and an old one stays as it was (a new file that cannot be removed is
// named in the stop's note); after any other stop the output keeps what was written.
void CloseStreamsAfterStop(RunContext& context, RunStop& stop) {
  if (KindOf(stop) != StopKind::kFailure) return CloseStreamsAfterFailure(context);
  if (context.output.fd >= 0) AbandonWriter(context.output, stop);
  if (context.input.file) CloseReader(context.input);
}

// An input that changed while the run read it (a regular file now shorter, or modified)
// turns a normal end, or a stop that the rules make, into a failure: what was read is not
// the file.
void CheckInput(const RunContext& context, RunStop& stop) {
  const StopKind kind = KindOf(stop);
  if (kind != StopKind::kEnd && kind != StopKind::kRulesStop) return;
  const std::string change = InputChange(context.input);
  if (!change.empty()) stop = ErrorStop(kInputChanged, context.names.input, "changed while it was read: " + change);
}

// The error report, written straight to standard output at the cursor, and on an
// interactive console the final key prompt.
void ReportError(RunContext& context, RunStop& stop) {
  Platform& platform = *context.console.platform;
  ShowScreen(context.console);
  platform.WriteOut("\r\n" + stop.message + " in module SCRIVLET at address " + FormatAddress(stop) + "\r\n");
  CloseStreamsAfterStop(context, stop);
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

// The name of a stop signal ("SIGTERM"), or its number where the system has no name.
Bytes SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? Bytes("SIG") + name : "signal " + std::to_string(signal);
}

// What ended the run, for standard error: empty after a normal end and after Esc. A
// failure without a file of its own concerns the input (the writer names the output).
Bytes StopNotice(const RunContext& context, const RunStop& stop) {
  Bytes notice;
  if (stop.signal != 0) {
    notice = "stopped by " + SignalName(stop.signal);
  } else if (stop.error) {
    Bytes about = stop.detail.empty() ? context.concerns : stop.detail;
    // The rules file's line while it loads, the input's where the stop knows it.
    if (stop.detail.empty() && context.loadingRules) about = AtLine(about, context.rulesWatch.line);
    if (stop.detail.empty() && !context.loadingRules && about == context.names.input) {
      about = AtLine(about, stop.inputLine);
    }
    notice = (about.empty() ? "" : about + ": ") + (stop.reason.empty() ? stop.message : stop.reason);
    // A code that is no byte: the rule it comes from.
    if (stop.message == "Illegal function call" && !context.loadingRules) {
      const Bytes rule = RuleOfStop(context.rules, ShownRulesName(context.rulesFile), false);
      if (!rule.empty()) notice += ": " + rule;
    }
  } else if (stop.status != 0) {
    notice = context.ending.empty() ? stop.detail : context.ending;
  }
  if (!stop.note.empty()) notice += (notice.empty() ? "" : "; ") + stop.note;
  return notice;
}

// Blanks the progress row however the line loop ends.
struct ProgressBlank {
  ProgressRow& row;
  ~ProgressBlank() { EndProgress(row); }
};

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
  const Bytes rulesName = ShownRulesName(context.rulesFile);
  bool missing = false;
  if (!RulesFileHasData(context.rulesFile, missing)) {
    PutLine(console, " Control file '" + rulesName + "' not found");
    EndRun(1, "control file '" + rulesName + (missing ? "' not found" : "' is empty") +
                  " (an example is installed as " + ExampleRulesFile() + "; -r FILE names another rules file)");
  }
  context.concerns = rulesName;
  context.loadingRules = true;
  {
    LineReader reader = OpenRulesFile(context.rulesFile);
    LoadRules(
        reader,
        [&context, &rulesName](const Bytes& entryLine) {
          Console& console = context.console;
          PutText(console, "Error in preference ");
          PutText(console, Trim(entryLine));
          NextZone(console);
          PutText(console, "unequal lengths");
          context.ending = AtLine(rulesName, context.rulesWatch.line) + ": error in preference \"" + Trim(entryLine) +
                           "\": unequal lengths";
          PressAnyKey(console);
          EndRun(1, context.ending);
        },
        context.rules, &context.rulesWatch);
    CloseReader(reader);
  }
  context.loadingRules = false;
  context.concerns.clear();
  PutLine(console, "This program will selectively substitute letters in a text file,");
  PutLine(console, "as controlled by the file '" + rulesName + "'");
  SelectFiles(console, context.insertMode, commandText, commandBytes, context.input, context.output, &context.names);
  context.concerns = context.names.input;
  context.input.lineEnds = context.lineEnds;

  // Seeded once, after the output is open and before the first line is read.
  const TimeOfDay now = console.platform->Now();
  SeedRandom(context.random, SeedFromClock(now.hours, now.minutes, now.seconds, now.hundredths));

  LineEngineHandle engine = PrepareEngine(context.rules);
  // On a terminal a long run shows how far it is on row 25, blanked again before it ends.
  ProgressRow progress;
  FilterShape shape;
  if (console.platform->StdoutIsConsole() && !context.quiet) {
    ShowScreen(console);  // the names as accepted stand on rows 7 and 8 while the lines go
    progress = StartProgress(*console.platform, context.names.input, ReaderSize(context.input));
    shape.progress = [&progress](std::uint64_t bytesRead) { ReportProgress(progress, bytesRead); };
  }
  // Whether the input changes while it is read is told against how it stands now.
  NoteInputState(context.input);
  {
    ProgressBlank blank{progress};
    // An input that passed the probe has a line.
    FilterLines(context.input, context.output, engine, context.random, shape);
  }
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
  CheckInput(context, stop);
  const StopKind kind = KindOf(stop);
  if (kind == StopKind::kSignal) {
    CloseStreamsAfterStop(context, stop);
  } else if (kind == StopKind::kEnd) {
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
  // Below the restored screen, where a script's standard error shows it; a file the run
  // leaves behind is named also at the console. No byte of a name or a rules line may act
  // on the terminal there.
  Platform& platform = *console.platform;
  const Bytes notice = EscapeControls(StopNotice(context, stop), !LocaleIsUtf8());
  const bool redirected = !platform.StdinIsConsole() || !platform.StdoutIsConsole();
  if (!notice.empty() && (redirected || !stop.note.empty())) platform.WriteError("scrivlet: " + notice);
  return stop.status;
}
