#include "driver/filtermode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/runstop.h"
#include "driver/batch.h"
#include "driver/checkmode.h"
#include "driver/filterrun.h"
#include "driver/progressline.h"

namespace {

constexpr const char* kStandardOutput = "standard output";

// The -o mode: the one input into the named file (standard output for "-").
void RunOutput(FilterRun& run) {
  const CommandLine& line = *run.line;
  const std::string input = line.files.empty() ? "-" : line.files.front();
  const bool toStdout = line.output == "-";
  LineWriter output;
  try {
    LineReader reader = OpenInput(run, input);
    output = toStdout ? WriterOn(STDOUT_FILENO, kStandardOutput) : CreateWriterAt(line.output, line.output, &reader);
    TransformInput(run, reader, input, output);
    CloseWriter(output);
  } catch (const RunStop& stop) {
    FinishStopped(run, stop, output, input);
  }
}

// Refuses an input that is the regular file standard output writes to: the output would
// grow as fast as it is read.
void RefuseStandardOutput(const LineReader& reader, const std::string& name) {
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
      static_cast<unsigned long long>(out.st_dev) == reader.device &&
      static_cast<unsigned long long>(out.st_ino) == reader.inode) {
    RunError("File already open", InputName(name));
  }
}

// The -c mode: the inputs one after another to standard output, as cat joins files. An
// input that fails is reported and the next one taken; a failure of standard output
// itself ends them all.
void RunToStdout(FilterRun& run) {
  std::vector<std::string> inputs = run.line->files;
  if (inputs.empty()) inputs.push_back("-");
  LineWriter output;
  try {
    output = WriterOn(STDOUT_FILENO, kStandardOutput);
  } catch (const RunStop& stop) {
    FinishStopped(run, stop, output, "-");
    return;
  }
  for (const std::string& input : inputs) {
    try {
      LineReader reader = OpenInput(run, input);
      RefuseStandardOutput(reader, input);
      TransformInput(run, reader, input, output);
    } catch (const RunStop& stop) {
      // A failed write marks the writer; a full scratch folder is the input's failure.
      if (stop.signal != 0 || output.failed) {
        FinishStopped(run, stop, output, input);
        return;
      }
      ReportStop(run, stop, input);
    }
  }
  try {
    CloseWriter(output);
  } catch (const RunStop& stop) {
    FinishStopped(run, stop, output, "-");
  }
}

}  // namespace

FilterEnd RunWithoutDialogue(const CommandLine& line) {
  if (line.mode == Mode::check) return RunCheckMode(line);
  FilterRun run;
  run.line = &line;
  run.progress = ProgressWanted(line.quiet, line.mode == Mode::toStdout || line.output == "-");
  try {
    StartFilterRun(run);
  } catch (const RunStop& stop) {
    return {stop.status, stop.signal};
  }
  switch (line.mode) {
    case Mode::output:
      RunOutput(run);
      break;
    case Mode::toStdout:
      RunToStdout(run);
      break;
    case Mode::batch:
      RunBatch(run);
      break;
    default:
      break;
  }
  return {run.signal != 0 ? 128 + run.signal : run.status, run.signal};
}
