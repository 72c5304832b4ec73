/*
 * Builds the one-line progress text of a long read and decides when to draw it. StartProgress sets
 * the clock base and the earliest draw, ReportProgress then takes the running byte count, and
 * EndProgress blanks the row. The ProgressRow carries the state between these calls: its deadline
 * limits how often text is formatted, and its copy of the shown text keeps an unchanged row from
 * being sent again. FormatProgress keeps no state and works from its arguments alone.
 */
#include "console/progress.h"

#include <algorithm>
#include <string>

namespace {

// One short of the width, because RenderStatusRow leaves out the last column on a terminal of
// exactly 25 by 80.
constexpr std::size_t kLongestRow = kColumns - 1;

// 1234567 as "1,234,567".
std::string Grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 1234567 at i = 1 and i =
    // 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

struct Unit {
  std::uint64_t size;
  const char* name;
};

// The largest unit in which `bytes` still counts 1,000 or more (bytes below 1,000), so that
// every figure has at least three digits: 1 GB shows as 1,000 MB.
Unit UnitFor(std::uint64_t bytes) {
  const Unit units[] = {{1'000'000'000'000, "TB"}, {1'000'000'000, "GB"}, {1'000'000, "MB"}, {1'000, "KB"}};
  for (const Unit& unit : units) {
    if (bytes / unit.size >= 1'000) return unit;
  }
  return {1, "bytes"};
}

// Whole seconds rounded up, as "12 s", "4 min" or "2 h 5 min".
std::string Duration(std::uint64_t milliseconds) {
  // Both steps round up, so 61,000 ms is 61 s and shows as "2 min".
  const std::uint64_t seconds = (milliseconds + 999) / 1000;
  if (seconds < 60) return std::to_string(seconds) + " s";
  const std::uint64_t minutes = (seconds + 59) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

// The rate so far, as "  30 MB/s"; nothing before any time has passed.
std::string Rate(std::uint64_t bytes, std::int64_t elapsedMs) {
  if (elapsedMs <= 0) return {};
  // In floating point, since bytes * 1000 could overflow 64 bits.
  const auto perSecond = static_cast<std::uint64_t>(static_cast<double>(bytes) * 1000 / static_cast<double>(elapsedMs));
  const Unit unit = UnitFor(perSecond);
  return "  " + Grouped(perSecond / unit.size) + " " + unit.name + "/s";
}

}  // namespace

Bytes FormatProgress(const Bytes& name, std::uint64_t bytesRead, std::uint64_t total, std::int64_t elapsedMs,
                     bool withRate) {
  Bytes figures;
  if (total == 0) {
    const Unit unit = UnitFor(bytesRead);
    figures = "  " + Grouped(bytesRead / unit.size) + " " + unit.name + " read";
    if (withRate) figures += Rate(bytesRead, elapsedMs);
  } else {
    // An input that grew past its stated size is capped, so total - done cannot wrap below zero.
    const std::uint64_t done = std::min(bytesRead, total);
    const Unit unit = UnitFor(total);
    const std::uint64_t percent = static_cast<std::uint64_t>(static_cast<double>(done) * 100 / total);
    figures = "  " + std::to_string(percent) + "%  " + Grouped(done / unit.size) + " of " +
              Grouped((total + unit.size / 2) / unit.size) + " " + unit.name;
    if (withRate) figures += Rate(done, elapsedMs);
    if (done > 0 && done < total && elapsedMs > 0) {
      // Assumes the rest goes at the average rate so far: 450 of 1,000 MB after 10,000 ms leaves
      // 12,222 ms, shown as "13 s".
      const double left = static_cast<double>(elapsedMs) * static_cast<double>(total - done) / done;
      figures += "  about " + Duration(static_cast<std::uint64_t>(left)) + " left";
    }
  }
  Bytes shownName = name;
  if (shownName.size() + figures.size() > kLongestRow) {
    // The sizes are unsigned, so they are compared before subtracting; 40 bytes of figures leave
    // 36 for the end of the name after the dots.
    const std::size_t room = kLongestRow > figures.size() + 3 ? kLongestRow - figures.size() - 3 : 0;
    shownName = "..." + shownName.substr(shownName.size() - std::min(room, shownName.size()));
  }
  Bytes text = shownName + figures;
  if (text.size() > kLongestRow) text.resize(kLongestRow);
  return text;
}

ProgressRow StartProgress(Platform& platform, const Bytes& name, std::uint64_t total) {
  ProgressRow row;
  // The row only points to the platform, which must outlive its use.
  row.platform = &platform;
  row.name = name;
  row.total = total;
  row.start = platform.SteadyMilliseconds();
  row.nextDraw = row.start + kProgressDelayMs;
  return row;
}

void ReportProgress(ProgressRow& row, std::uint64_t bytesRead) {
  if (row.platform == nullptr) return;
  // A resize, or going on after a stop, redraws the screen while the lines go on.
  row.platform->Refresh();
  const std::int64_t now = row.platform->SteadyMilliseconds();
  if (now < row.nextDraw) return;
  // Moved on before the text is compared, so an unchanged text also waits out a full period.
  row.nextDraw = now + kProgressPeriodMs;
  Bytes text = FormatProgress(row.name, bytesRead, row.total, now - row.start);
  if (text == row.shown) return;
  row.platform->ShowStatusRow(text);
  row.shown = std::move(text);
}

void EndProgress(ProgressRow& row) {
  if (row.platform == nullptr || row.shown.empty()) return;
  row.platform->ShowStatusRow({});
  // Marks the row as blank, so a second call does nothing.
  row.shown.clear();
}
