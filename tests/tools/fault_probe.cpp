// Drives the file layer through a fault that cannot be provoked from outside the program,
// and prints the message of the stop it ends with.
//   fault_probe remove-before-open DIR
//     makes DIR/in.txt, probes it, removes it, then opens it for reading.
//   fault_probe open-fifo FIFO
//     opens the FIFO for reading, which waits for a writer; prints "signal N" when a stop
//     signal ends the wait.
//   fault_probe read-fifo FIFO
//     opens the FIFO for reading and reads a line, which waits for bytes; prints "signal N"
//     when a stop signal ends the wait.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/runstop.h"
#include "common/signals.h"
#include "io/files.h"
#include "io/streams.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fault_probe remove-before-open DIR\n"
               "       fault_probe open-fifo FIFO | read-fifo FIFO\n");
  return 2;
}

int RemoveBeforeOpen(const char* dir) {
  if (chdir(dir) != 0) return Usage();
  std::FILE* file = std::fopen("in.txt", "wb");
  if (file == nullptr || std::fputs("abc\r\n", file) < 0 || std::fclose(file) != 0) return 2;
  try {
    if (!FileHasData("IN.TXT")) {
      std::fprintf(stderr, "the probe found no data in in.txt\n");
      return 1;
    }
    if (unlink("in.txt") != 0) return 2;
    LineReader reader = OpenReader("IN.TXT");
    std::fprintf(stderr, "the open of a removed file succeeded\n");
    return 1;
  } catch (const RunStop& stop) {
    std::printf("%s\n", stop.message.c_str());
    return stop.error ? 0 : 1;
  }
}

// The open, and with `read` a line read, of a FIFO nobody writes to: a stop signal ends it.
int WaitOnFifo(const char* fifo, bool read) {
  InstallStopSignals();
  try {
    LineReader reader = OpenReader(fifo);
    if (read) ReadLine(reader);
    std::fprintf(stderr, "the wait on the FIFO ended without a signal\n");
    return 1;
  } catch (const RunStop& stop) {
    if (stop.signal == 0) {
      std::fprintf(stderr, "stopped without a signal: %s\n", stop.message.c_str());
      return 1;
    }
    std::printf("signal %d\n", stop.signal);
    return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  if (std::strcmp(argv[1], "remove-before-open") == 0) return RemoveBeforeOpen(argv[2]);
  if (std::strcmp(argv[1], "open-fifo") == 0) return WaitOnFifo(argv[2], false);
  if (std::strcmp(argv[1], "read-fifo") == 0) return WaitOnFifo(argv[2], true);
  return Usage();
}
