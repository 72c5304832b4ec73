// Child processes of a test: how one is started (its streams, directory, environment,
// limits and terminal), how its end is awaited, and the shell and user it may need.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A standard stream of a child: a descriptor of the test's own (given on to the child),
// or else a file the child opens (for reading as standard input, created or cut short for
// writing otherwise).
struct Stream {
  int fd = -1;
  std::string path = "/dev/null";
};

// How a child is started.
struct Launch {
  std::vector<std::string> argv;  // the program (a path, or a name looked up in PATH) first
  std::string dir;                // where it runs; here when empty
  Stream in, out, err;
  std::vector<int> closed;                 // standard descriptors closed after the streams are set
  std::map<std::string, std::string> env;  // set in its environment
  std::vector<std::string> unset;          // removed from its environment
  rlim_t fileSizeLimit = RLIM_INFINITY;    // ulimit -f, in bytes
  rlim_t memoryLimit = RLIM_INFINITY;      // of the address space (ulimit -v), in bytes
  bool oneCore = false;                    // pinned to the processor the test runs on
  int terminal = -1;                       // a terminal (a pty's slave) that becomes its controlling terminal
                                           // and its three streams
  // Done last before the program starts (dropping privileges, say); false ends the child
  // with status 126.
  std::function<bool()> inChild;
  // Traced: it asks to be traced by the test (status 124 when it cannot) and stops itself
  // (SIGSTOP) before the program starts.
  bool traced = false;
};

// Starts the child: every signal in its default action and none blocked, no core file.
// Its status is 125 when a stream or the directory cannot be set, 127 when the program
// cannot be started. Returns its process id, -1 when there is no child.
pid_t Spawn(const Launch& launch);

// How a child ended.
struct Outcome {
  bool timedOut = false;  // killed at the test's limit
  bool signaled = false;  // ended by a signal
  int signal = 0;
  int status = -1;  // its exit status; 128 + the signal after a signal, as a shell says
  std::string out;  // standard output and error, where the test keeps them
  std::string err;
  long maxRssKb = 0;  // peak resident memory
};

// The outcome that a wait status says.
Outcome OutcomeOf(int wstatus);

// Waits for child `pid` to end, calling `meanwhile` between looks (or sleeping a little),
// and kills it at the test's limit.
Outcome Reap(pid_t pid, const std::function<void()>& meanwhile = {});

// How it ended and what it wrote to standard output, for a failure message.
std::string Describe(const Outcome& outcome);

// Every byte of the file open on `fd`, from its start.
std::string ReadAll(int fd);

// A word quoted for the shell.
std::string ShellQuote(const std::string& word);

// Runs a shell command and returns its standard output; its exit status in `status`.
std::string Capture(const std::string& command, int* status = nullptr);

// Whether the program `name` is found in PATH.
bool HaveProgram(const std::string& name);

// The unprivileged user, for files a run may not touch.
inline constexpr uid_t kNobody = 65534;

// Drops to the unprivileged user, in a child; false when that is not possible.
bool BecomeNobody();
// Whether a child can drop to the unprivileged user (and not come back).
bool CanBecomeNobody();
// Hands `dir` and everything below it to the unprivileged user; false when one fails.
bool HandToNobody(const std::filesystem::path& dir);
