// The time of day of the seed: SOURCE_DATE_EPOCH read as seconds since 1970 UTC, and the
// system clock's reading.
#include "console/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

std::string Text(const TimeOfDay& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", t.hours, t.minutes, t.seconds, t.hundredths);
  return text;
}

TEST(ClockTest, EpochSecondsGiveTheirUtcTimeOfDay) {
  const struct {
    const char* value;
    const char* time;  // nullptr: not a number of seconds
  } cases[] = {
      {"0", "00:00:00.00"},
      {"1797933600", "10:00:00.00"},  // 2026-12-22 10:00:00 UTC
      {"1797933599", "09:59:59.00"},
      {"86399", "23:59:59.00"},
      {"86400", "00:00:00.00"},
      {"0001797933600", "10:00:00.00"},
      // Far beyond any clock: still the time of day of that many seconds.
      {"100000000000000000000000000000", "09:46:40.00"},
      {"", nullptr},
      {"-1", nullptr},
      {"+5", nullptr},
      {" 5", nullptr},
      {"5 ", nullptr},
      {"1.5", nullptr},
      {"12a", nullptr},
      {"0x10", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.value + "\"");
    const auto time = TimeOfDayOfEpoch(c.value);
    if (c.time == nullptr) {
      EXPECT_FALSE(time.has_value());
    } else {
      ASSERT_TRUE(time.has_value());
      EXPECT_EQ(Text(*time), c.time);
    }
  }
}

TEST(ClockTest, SeedTimeWarnsOnceAboutAValueThatIsNoNumber) {
  std::string warning;
  EXPECT_EQ(Text(SeedTimeOfDay("1797933600", warning)), "10:00:00.00");
  EXPECT_EQ(warning, "");
  SeedTimeOfDay(nullptr, warning);
  EXPECT_EQ(warning, "");
  SeedTimeOfDay("yesterday", warning);
  EXPECT_EQ(warning,
            "scrivlet: SOURCE_DATE_EPOCH is not a number of seconds since 1970 (\"yesterday\"): "
            "the clock is used\n");
}

// The clock's reading lies between two readings of the C library's local time taken around
// it (a day's wrap between them is allowed for).
TEST(ClockTest, ClockReadsTheLocalTimeOfDay) {
  auto secondOfDay = [](std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
  };
  // Read as the program reads it: time() is the kernel's coarse second, which can still
  // show the second before while the precise clock has passed into the next.
  const auto clockNow = [] {
    timespec at{};
    clock_gettime(CLOCK_REALTIME, &at);
    return at.tv_sec;
  };
  const int before = secondOfDay(clockNow());
  const TimeOfDay now = ClockTimeOfDay();
  const int after = secondOfDay(clockNow());
  const int read = (now.hours * 60 + now.minutes) * 60 + now.seconds;
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LE(now.hundredths, 99);
  if (before <= after) {
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
  } else {
    EXPECT_TRUE(read >= before || read <= after);
  }
}

}  // namespace
