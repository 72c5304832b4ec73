// A fixture for runs of the program that a test stages itself: a scratch root that every
// user may enter, holding a copy of the program that every user can run (wherever the
// build tree lies), the run's directory `dir`, its keys, and its standard output and error.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/traced_run.h"

// The program is built as the tests are: a sanitized one (AddressSanitizer or
// ThreadSanitizer) takes more time, memory and address space.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SCRIVLET_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCRIVLET_SANITIZED 1
#endif
#ifdef SCRIVLET_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Skips a test whose files need more room than /tmp has.
#define REQUIRE_ROOM(bytes)                                                              \
  do {                                                                                   \
    const auto room = std::filesystem::space("/tmp").available;                          \
    if (room < (bytes)) GTEST_SKIP() << "/tmp has only " << (room >> 20) << " MiB free"; \
  } while (0)

class ScratchRunTest : public ::testing::Test {
 protected:
  TempDir scratch{"/tmp"};
  std::filesystem::path root, dir, program;

  void SetUp() override;

  // The program in `dir` with `args`, `keys` as its standard input (the root's file keys)
  // and its standard output in the root's file stdout; standard error goes nowhere.
  Launch ProgramLaunch(const std::vector<std::string>& args, const std::string& keys) const;
  // Starts the launch and waits for its end; the standard output is read from the root's
  // file stdout when it went there.
  Outcome Run(const Launch& launch) const;
  // One run: as the unprivileged user with `asNobody`; with `stdoutGone`, its standard
  // output a pipe whose reader has already gone.
  Outcome Run(const std::vector<std::string>& args, const std::string& keys, bool asNobody = false,
              bool stdoutGone = false) const;
  // A traced run with `keys`, its standard output and error in the root's files.
  std::unique_ptr<TracedRun> Start(const std::vector<std::string>& args, const std::string& keys,
                                   std::function<bool()> inChild = {}) const;
  std::string Out() const { return ReadFile(root / "stdout"); }
  std::string Err() const { return ReadFile(root / "stderr"); }
};

// The error report of the run-time error stop with `message`.
bool Reports(const Outcome& o, const std::string& message);
