// The program's entry: the terminal, the command tail, the run, and its end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/runstop.h"
#include "common/signals.h"
#include "console/terminal.h"
#include "driver/commandline.h"
#include "driver/errorline.h"
#include "driver/filtermode.h"
#include "driver/mainflow.h"
#include "driver/usage.h"

namespace {

// Every standard descriptor that is closed at the start is opened on /dev/null (standard
// input for reading, the others for writing), before anything else opens a file: otherwise
// the first file opened would take its number, and its bytes would become the keys, or the
// screen would be written into it.
void OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened < 0) {
      // No /dev/null: the end of a pipe that gives nothing, or takes nothing.
      int ends[2];
      if (pipe(ends) != 0) _exit(1);
      opened = fd == STDIN_FILENO ? ends[0] : ends[1];
      close(fd == STDIN_FILENO ? ends[1] : ends[0]);
    }
    if (opened != fd) {
      if (dup2(opened, fd) != fd) _exit(1);
      close(opened);
    }
  }
}

// Ends as the stop signal would, once the streams are flushed and the terminal restored.
void EndBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The dialogue on the terminal, with what the command line gave beside the input name.
int RunDialogue(const CommandLine& line) {
  std::unique_ptr<Platform> platform = MakeTerminalPlatform();
  RunContext context = MakeRunContext(*platform);
  context.rulesFile = RulesFileOf(line.rules, line.rulesGiven);
  context.quiet = line.quiet;
  context.lineEnds = line.lineEnds;
  const Bytes commandText = CommandText(line.files, LocaleIsUtf8());
  RunStop stop;
  try {
    MainFlow(context, commandText, CommandBytes(line.files));
  } catch (RunStop& end) {
    stop = std::move(end);
  } catch (const std::bad_alloc&) {
    // A text or table the memory cannot hold ends the run like any other failure.
    try {
      RunError("Out of memory");
    } catch (RunStop& end) {
      stop = std::move(end);
    }
  }
  const int status = FinishRun(context, stop);
  if (stop.signal != 0) EndBySignal(stop.signal);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardStreams();
  const CommandLine line = ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // --help, --version and usage errors are answered before anything else is touched.
  if (const std::optional<int> status = AnswerRequest(line)) return *status;
  InstallStopSignals();
  if (line.mode == Mode::dialogue) return RunDialogue(line);
  // Without the dialogue there is no screen: the terminal is not set up at all. Writing to
  // standard output, a reader that goes away ends the run as it ends cat.
  if (line.mode == Mode::toStdout || line.output == "-") std::signal(SIGPIPE, SIG_DFL);
  FilterEnd end;
  try {
    end = RunWithoutDialogue(line);
  } catch (const std::bad_alloc&) {
    WriteErrorLine("Out of memory");
    end.status = 1;
  }
  if (end.signal != 0) EndBySignal(end.signal);
  return end.status;
}
