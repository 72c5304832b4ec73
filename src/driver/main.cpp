// The program's entry: the terminal, the command tail, the run, and its end.
#include <csignal>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/runstop.h"
#include "common/signals.h"
#include "console/terminal.h"
#include "driver/mainflow.h"

int main(int argc, char** argv) {
  InstallStopSignals();
  std::unique_ptr<Platform> platform = MakeTerminalPlatform();
  RunContext context = MakeRunContext(*platform);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const Bytes commandText = CommandText(arguments, LocaleIsUtf8());
  RunStop stop;
  try {
    MainFlow(context, commandText, CommandBytes(arguments));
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
  if (stop.signal != 0) {
    // The streams are flushed and the terminal restored: now end as the signal would.
    std::signal(stop.signal, SIG_DFL);
    std::raise(stop.signal);
  }
  return status;
}
