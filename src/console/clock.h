// The time of day the run's seed comes from: the system clock, or a fixed moment given in
// SOURCE_DATE_EPOCH for output that is the same on every machine and at every time.
#pragma once
#include <optional>
#include <string>

#include "console/platform.h"

// The UTC time of day of a SOURCE_DATE_EPOCH value: a plain non-negative integer of
// seconds since 1970-01-01 00:00:00 UTC (digits only, of any length), hundredths 0.
// Nothing for any other text, the empty one included.
std::optional<TimeOfDay> TimeOfDayOfEpoch(const std::string& value);

// The local time of day on the system clock, with its hundredths.
TimeOfDay ClockTimeOfDay();

// The time of day for the seed: that of SOURCE_DATE_EPOCH when it holds seconds, otherwise
// the clock's. `warning` is set to a line for standard error when the variable is set but
// holds no number of seconds (the clock is used then), and left as it is otherwise.
TimeOfDay SeedTimeOfDay(const char* sourceDateEpoch, std::string& warning);
