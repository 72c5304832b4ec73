#include "driver/filterrun.h"

#include <unistd.h>

#include <cstdlib>

#include "common/cp437.h"
#include "common/runstop.h"
#include "console/clock.h"
#include "driver/errorline.h"
#include "driver/progressline.h"
#include "driver/stopreport.h"
#include "filter/filter.h"

namespace {

// Erases the progress line however the input's run ends.
struct ProgressErase {
  ProgressLine& line;
  ~ProgressErase() { EndProgressLine(line); }
};

void LoadTheRules(FilterRun& run) {
  const std::string name = run.rulesFile.path;
  LoadWatch watch;
  try {
    bool missing = false;
    if (!RulesFileHasData(run.rulesFile, missing)) EndRun(1, MissingRulesNotice(run.rulesFile, missing));
    LineReader reader = OpenRulesFile(run.rulesFile);
    reader.lineEnds = run.line->lineEnds;
    LoadRules(
        reader,
        [&](const Bytes& entry) {
          const Bytes shown = LocaleIsUtf8() ? Cp437ToUtf8(Trim(entry), false) : Trim(entry);
          EndRun(1, AtLine(name, watch.line) + ": error in preference \"" + shown + "\": unequal lengths");
        },
        run.rules, &watch);
  } catch (const RunStop& stop) {
    if (stop.signal != 0) throw;
    const std::string about = !stop.detail.empty() ? stop.detail : AtLine(name, watch.line);
    WriteErrorLine(StopLine(stop, about, false, run.rules, name));
    EndRun(1);
  }
}

}  // namespace

std::string InputName(const std::string& name) { return name == "-" ? "standard input" : name; }

LineReader OpenInput(const FilterRun& run, const std::string& name) {
  LineReader reader = name == "-" ? ReaderOn(STDIN_FILENO, InputName(name)) : OpenReaderAt(name, name);
  reader.lineEnds = run.line->lineEnds;
  return reader;
}

void StartFilterRun(FilterRun& run) {
  run.rulesFile = RulesFileOf(run.line->rules, run.line->rulesGiven);
  LoadTheRules(run);
  std::string warning;
  const TimeOfDay now = SeedTimeOfDay(std::getenv("SOURCE_DATE_EPOCH"), warning);
  // The clock's own line, its value escaped already.
  if (!warning.empty()) WriteErrorBytes(warning);
  SeedRandom(run.random, SeedFromClock(now.hours, now.minutes, now.seconds, now.hundredths));
  run.engine = PrepareEngine(run.rules);
}

void TransformInput(FilterRun& run, LineReader& input, const std::string& name, LineWriter& output) {
  ProgressLine progress = StartProgressLine(run.progress, InputName(name), ReaderSize(input));
  ProgressErase erase{progress};
  FilterShape shape;
  if (run.progress) shape.progress = [&progress](std::uint64_t bytesRead) { ReportProgressLine(progress, bytesRead); };
  // An empty input, or one whose text ends before its first line (a byte 26), gives an
  // empty output.
  if (AtEnd(input)) return;
  // Whether the input changes while it is read is told against how it stands now: what was
  // read is then not the file, and the end, or the rules' stop, becomes a failure.
  NoteInputState(input);
  try {
    FilterLines(input, output, run.engine, run.random, shape);
  } catch (const RunStop& stop) {
    if (KindOf(stop) != StopKind::kRulesStop || InputChange(input).empty()) throw;
  }
  if (const std::string change = InputChange(input); !change.empty()) {
    RunError(kInputChanged, InputName(name), "changed while it was read: " + change);
  }
}

void ReportStop(FilterRun& run, const RunStop& stop, const std::string& input) {
  if (stop.signal != 0) {
    run.signal = stop.signal;
    return;
  }
  run.status = 1;
  if (!stop.error) {
    if (!stop.detail.empty()) WriteErrorLine(stop.detail);
    return;
  }
  // The writer's failures name the output; a failure without a name of its own is the
  // input's (a read, a line that stops the run).
  const bool aboutInput = stop.detail.empty();
  const std::string about = aboutInput ? InputName(input) : stop.detail;
  std::string line = StopLine(stop, about, aboutInput, run.rules, run.rulesFile.path);
  if (!stop.note.empty()) line += "; " + stop.note;
  WriteErrorLine(line);
}

void FinishStopped(FilterRun& run, const RunStop& stop, LineWriter& output, const std::string& input) {
  RunStop said = stop;
  if (KindOf(stop) != StopKind::kFailure) {
    try {
      CloseWriter(output);
    } catch (const RunStop& failure) {
      if (stop.signal == 0) ReportStop(run, failure, input);
    }
  } else if (output.fd >= 0) {
    // The new file goes, and an old one stays as it was (a new file that cannot be
    // removed is named in the note).
    AbandonWriter(output, said);
  }
  ReportStop(run, said, input);
}
