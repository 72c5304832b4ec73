/*
 * Stages runs in a scratch root holding a copy of the program, a run directory, and files for keys
 * and output. SetUp must come first, as the other methods use its paths. The Run overloads spawn
 * and reap an untraced child, while Start hands the same files to a TracedRun.
 */
#include "support/scratch_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/program.h"

namespace fs = std::filesystem;

void ScratchRunTest::SetUp() {
  root = scratch.path;
  // Another user needs search permission on the root to reach the program and `dir`.
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  dir = root / "run";
  fs::create_directory(dir);
  program = root / "scrivlet";
  fs::copy_file(kBinary, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
}

Launch ScratchRunTest::ProgramLaunch(const std::vector<std::string>& args, const std::string& keys) const {
  WriteFile(root / "keys", keys);
  Launch launch;
  launch.argv = {program.string()};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.dir = dir.string();
  launch.in.path = (root / "keys").string();
  launch.out.path = (root / "stdout").string();
  return launch;
}

Outcome ScratchRunTest::Run(const Launch& launch) const {
  const pid_t pid = Spawn(launch);
  if (pid < 0) return {};
  Outcome outcome = Reap(pid);
  // The file is read only when this launch wrote to it; otherwise it could hold the output of an
  // earlier run.
  if (launch.out.fd < 0 && launch.out.path == (root / "stdout").string()) outcome.out = Out();
  if (launch.err.fd < 0 && launch.err.path == (root / "stderr").string()) outcome.err = Err();
  return outcome;
}

Outcome ScratchRunTest::Run(const std::vector<std::string>& args, const std::string& keys, bool asNobody,
                            bool stdoutGone) const {
  Launch launch = ProgramLaunch(args, keys);
  if (asNobody) launch.inChild = BecomeNobody;
  int gone[2] = {-1, -1};
  if (stdoutGone) {
    if (pipe2(gone, O_CLOEXEC) != 0) return {};
    // Closed before the child starts, so no reader is left anywhere. A write then raises SIGPIPE,
    // or fails with EPIPE if the program ignores that signal.
    close(gone[0]);
    launch.out.fd = gone[1];
  }
  const Outcome outcome = Run(launch);
  if (stdoutGone) close(gone[1]);
  return outcome;
}

std::unique_ptr<TracedRun> ScratchRunTest::Start(const std::vector<std::string>& args, const std::string& keys,
                                                 std::function<bool()> inChild) const {
  WriteFile(root / "keys", keys);
  TracedOptions options;
  options.out = root / "stdout";
  options.err = root / "stderr";
  options.inChild = std::move(inChild);
  return std::make_unique<TracedRun>(program, dir, root / "keys", args, options);
}

bool Reports(const Outcome& o, const std::string& message) {
  // Only standard output is searched, and text may stand before the message, so a message that
  // ends in `message` matches too.
  return o.out.find(message + " in module SCRIVLET at address ") != std::string::npos;
}
