// Drives the file layer through a fault that cannot be provoked from outside the program,
// and prints the message of the stop it ends with.
//   fault_probe remove-before-open DIR
//     makes DIR/in.txt, probes it, removes it, then opens it for reading.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/runstop.h"
#include "io/files.h"
#include "io/streams.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "remove-before-open") != 0 || chdir(argv[2]) != 0) {
    std::fprintf(stderr, "usage: fault_probe remove-before-open DIR\n");
    return 2;
  }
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
