/*
 * Transforms the command line's files one after another, each into an output of its own, and
 * carries one status through them all.
 */
#include "driver/batch.h"

#include <sys/stat.h>

#include "driver/errorline.h"
#include "driver/selectfiles.h"

std::string BatchOutputName(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  bool upper = false, lower = false;
  // The extension counts too: "LETTER.txt" has both cases and gets "hw", as does "123" with no
  // letters.
  for (std::size_t i = slash == std::string::npos ? 0 : slash + 1; i < name.size(); ++i) {
    upper = upper || (name[i] >= 'A' && name[i] <= 'Z');
    lower = lower || (name[i] >= 'a' && name[i] <= 'z');
  }
  return ReplaceExtension(name, upper && !lower ? "HW" : "hw");
}

void RunBatch(FilterRun& run) {
  for (const std::string& input : run.line->files) {
    const std::string outputName = BatchOutputName(input);
    LineWriter output;
    try {
      LineReader reader = OpenInput(run, input);
      struct stat existing {};
      // lstat does not follow links, so a dangling link also counts as existing.
      if (!run.line->force && ::lstat(outputName.c_str(), &existing) == 0) {
        WriteErrorLine(outputName + ": exists and is left alone (-f replaces it)");
        run.status = 1;
        continue;
      }
      output = CreateWriterAt(outputName, outputName, &reader);
      TransformInput(run, reader, input, output);
      CloseWriter(output);
    } catch (const RunStop& stop) {
      FinishStopped(run, stop, output, input);
      // A signal ends the batch; after another stop the next file is tried.
      if (run.signal != 0) return;
    }
  }
}
