/*
 * Checks how keys are read from a console or redirected input, and when reading them ends the run
 * instead. Each test puts a Console on a scripted platform, queues input with Type and Press, and
 * takes it back through WaitKey, PollKey or ReadKeyByte. An ended run arrives as a RunStop
 * exception, caught for its status or signal. The stop signal is a global, so a test that sets it
 * must clear it again, or the tests after it would stop too.
 */
#include "console/keys.h"

#include <gtest/gtest.h>

#include "common/runstop.h"
#include "common/signals.h"
#include "support/scripted_platform.h"

namespace {

KeyString Extended(int scanCode) { return KeyString{'\0', static_cast<char>(scanCode)}; }

// The status a call ends the run with, -1 when it returns.
template <typename Call>
int EndStatus(Call call) {
  try {
    call();
  } catch (const RunStop& stop) {
    EXPECT_FALSE(stop.error);
    return stop.status;
  }
  return -1;
}

// Code 0 is ambiguous: no key, a lone zero byte and a zero byte with scan code 0 all give it.
// Bytes from 128 up must count as unsigned: "\xff" is 255, and scan code 255 gives -255, not 1.
TEST(KeyCodeOf, Table) {
  const struct {
    KeyString keyString;
    int code;
  } cases[] = {
      {"", 0},
      {"A", 65},
      {"\x1b", 27},
      {"\r", 13},
      {"\xff", 255},
      {"\x80", 128},
      {Extended(75), -75},
      {Extended(83), -83},
      {Extended(116), -116},
      {Extended(255), -255},
      {KeyString(1, '\0'), 0},
      {KeyString(2, '\0'), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyCodeOf(c.keyString), c.code) << c.code;
}

TEST(WaitKey, TypedAheadKeysInOrderAfterShowingTheScreen) {
  ScriptedPlatform platform;
  Console console = MakeConsole(platform);
  platform.Type("a");
  platform.Press(scan::kLeft);
  platform.Type("B");
  PutText(console, "shown");
  EXPECT_EQ(WaitKey(console), 'a');
  EXPECT_EQ(platform.shows, 1);
  EXPECT_EQ(RowText(platform.shown, 1).substr(0, 5), "shown");
  EXPECT_EQ(WaitKey(console), -75);
  EXPECT_EQ(PollKey(console), "B");
  EXPECT_EQ(PollKey(console), "");
}

TEST(ReadKeyByte, ExtendedKeyGivesZeroAndDropsItsScanCode) {
  ScriptedPlatform platform;
  Console console = MakeConsole(platform);
  platform.Press(scan::kUp);
  platform.Type("y");
  EXPECT_EQ(ReadKeyByte(console), 0);
  EXPECT_EQ(platform.shows, 1);
  EXPECT_EQ(ReadKeyByte(console), 'y');
  EXPECT_EQ(PollKey(console), "");
}

TEST(RedirectedInput, BytesAreKeysAndTheirEndEndsTheRun) {
  ScriptedPlatform platform;
  platform.stdinConsole = false;
  Console console = MakeConsole(platform);
  // The explicit length keeps the zero byte, at which a plain literal would end.
  platform.Type(Bytes("A\r\0", 3));
  EXPECT_EQ(WaitKey(console), 65);
  EXPECT_EQ(WaitKey(console), 13);
  EXPECT_EQ(WaitKey(console), 0);  // a byte 0 is a key of its own
  EXPECT_EQ(EndStatus([&] { WaitKey(console); }), 1);
  EXPECT_EQ(EndStatus([&] { ReadKeyByte(console); }), 1);
  // At the end of redirected input even a poll ends the run, while on an idle console it returns
  // an empty key.
  EXPECT_EQ(EndStatus([&] { PollKey(console); }), 1);
}

TEST(DiscardTypedKeys, DrainsTheConsoleButNotRedirectedAnswers) {
  ScriptedPlatform platform;
  Console console = MakeConsole(platform);
  platform.Type("xyz");
  platform.Press(scan::kF1);
  DiscardTypedKeys(console);
  EXPECT_TRUE(platform.keys.empty());

  platform.stdinConsole = false;
  platform.Type("y");
  DiscardTypedKeys(console);
  EXPECT_EQ(ReadKeyByte(console), 'y');
}

TEST(WaitKey, StopSignalEndsTheWait) {
  ScriptedPlatform platform;
  Console console = MakeConsole(platform);
  platform.Type("a");
  // Set while a key is already queued, so the signal has to win over typed-ahead input.
  gStopSignal = SIGTERM;
  int status = 0;
  try {
    WaitKey(console);
  } catch (const RunStop& stop) {
    status = stop.status;
    EXPECT_EQ(stop.signal, SIGTERM);
  }
  gStopSignal = 0;
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(platform.keys.size(), 1u);  // the key stays unread
}

// A signal during a blocking wait: the wait returns without a key and the run ends.
struct InterruptedPlatform : ScriptedPlatform {
  // The signal comes up inside the wait, so a check made only before waiting would miss it.
  bool NextKey(bool, KeyString& key) override {
    key.clear();
    gStopSignal = SIGHUP;
    return true;
  }
};

TEST(WaitKey, SignalDuringTheWaitEndsTheRun) {
  InterruptedPlatform platform;
  Console console = MakeConsole(platform);
  int signal = 0;
  try {
    ReadKeyByte(console);
  } catch (const RunStop& stop) {
    signal = stop.signal;
  }
  gStopSignal = 0;
  EXPECT_EQ(signal, SIGHUP);
}

}  // namespace
