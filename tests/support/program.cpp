/*
 * Builds command lines for the program, runs it on scripted keys, and looks for the temporary file
 * of an output in progress. RunScripted keeps all three streams in memory files, so no pipe can
 * fill up while Reap waits, and it reads the results only after the child has ended.
 */
#include "support/program.h"

#include <sys/mman.h>
#include <unistd.h>

#include <system_error>

std::string ProgramCommand(const std::vector<std::string>& args, bool fixedClock) {
  // The variable is removed explicitly for the real clock, since the test's own environment may
  // hold it.
  std::string command = fixedClock ? "env SOURCE_DATE_EPOCH=" + kFixedEpoch : "env -u SOURCE_DATE_EPOCH";
  command += " " + ShellQuote(kBinary);
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  return command;
}

Outcome RunScripted(const std::string& keys, const std::vector<std::string>& args, const std::string& dir,
                    const ScriptedOptions& options) {
  const int in = memfd_create("keys", MFD_CLOEXEC), out = memfd_create("out", MFD_CLOEXEC),
            err = memfd_create("err", MFD_CLOEXEC);
  Outcome run;
  if (write(in, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size())) {
    // The child shares this offset; without the rewind it would start behind the keys and see end
    // of file at once.
    lseek(in, 0, SEEK_SET);
    Launch launch;
    launch.argv = {kBinary};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.dir = dir;
    launch.in.fd = in;
    launch.out.fd = out;
    launch.err.fd = err;
    launch.env = {{"LANG", "C.UTF-8"}, {"TZ", "UTC"}};
    launch.unset = {"LC_ALL"};
    if (options.fixedClock) {
      launch.env["SOURCE_DATE_EPOCH"] = kFixedEpoch;
    } else {
      launch.unset.push_back("SOURCE_DATE_EPOCH");
    }
    const pid_t pid = Spawn(launch);
    if (pid > 0) run = Reap(pid);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
  }
  close(in);
  close(out);
  close(err);
  return run;
}

std::filesystem::path OutputBeingWritten(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A match at position 0 is a prefix test: for the name OUT, .OUT.scrivlet-7 matches and OUT
    // does not.
    if (it->path().filename().string().rfind("." + name + ".scrivlet-", 0) == 0) return it->path();
  }
  return {};
}

bool WritingOutput(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  const std::filesystem::path temporary = OutputBeingWritten(dir, name);
  // The file can vanish between the search and this call. file_size then returns a huge value, so
  // `ec` has to be checked as well.
  return !temporary.empty() && std::filesystem::file_size(temporary, ec) > 0 && !ec;
}
