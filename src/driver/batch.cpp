#include "driver/batch.h"

#include <sys/stat.h>

#include "driver/errorline.h"

std::string BatchOutputName(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string component = name.substr(start);
  bool upper = false, lower = false;
  for (const char c : component) {
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
  }
  const char* extension = upper && !lower ? "HW" : "hw";
  const std::size_t dot = component.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return name + "." + extension;
  return name.substr(0, start + dot + 1) + extension;
}

void RunBatch(FilterRun& run) {
  for (const std::string& input : run.line->files) {
    const std::string outputName = BatchOutputName(input);
    LineWriter output;
    try {
      LineReader reader = OpenInput(run, input);
      struct stat existing {};
      if (!run.line->force && ::lstat(outputName.c_str(), &existing) == 0) {
        WriteErrorLine(outputName + ": exists and is left alone (-f replaces it)");
        run.status = 1;
        continue;
      }
      output = CreateWriterAt(outputName, outputName, &reader);
      TransformInput(run, reader, input, output);
      CloseWriter(output);
    } catch (const RunStop& stop) {
      FinishStopped(run, stop, output, input, outputName);
      if (run.signal != 0) return;
    }
  }
}
