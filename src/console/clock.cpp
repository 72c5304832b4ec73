#include "console/clock.h"

#include <ctime>

#include "common/escape.h"

namespace {

constexpr unsigned kSecondsPerDay = 24 * 60 * 60;

}  // namespace

std::optional<TimeOfDay> TimeOfDayOfEpoch(const std::string& value) {
  if (value.empty()) return std::nullopt;
  // Only the second of the day counts, so the number is taken modulo a day digit by
  // digit: no value is too large.
  unsigned secondOfDay = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    // The remainder stays below 86400, so a step computes at most 863999 before the modulo and
    // cannot overflow. "90061" ends as 3661, which is split below into 01:01:01.
    secondOfDay = (secondOfDay * 10 + static_cast<unsigned>(c - '0')) % kSecondsPerDay;
  }
  TimeOfDay time;
  time.hours = static_cast<int>(secondOfDay / 3600);
  time.minutes = static_cast<int>(secondOfDay / 60 % 60);
  time.seconds = static_cast<int>(secondOfDay % 60);
  time.hundredths = 0;
  return time;
}

TimeOfDay ClockTimeOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10'000'000)};
}

TimeOfDay SeedTimeOfDay(const char* sourceDateEpoch, std::string& warning) {
  if (sourceDateEpoch == nullptr) return ClockTimeOfDay();
  if (const std::optional<TimeOfDay> fixed = TimeOfDayOfEpoch(sourceDateEpoch)) return *fixed;
  // The value is quoted with its control bytes escaped: it never acts on the terminal.
  warning = "scrivlet: SOURCE_DATE_EPOCH is not a number of seconds since 1970 (\"" +
            EscapeControls(sourceDateEpoch, true) + "\"): the clock is used\n";
  return ClockTimeOfDay();
}
