#include "console/progress.h"

#include <gtest/gtest.h>

#include "support/scripted_platform.h"

namespace {

TEST(FormatProgress, ShareBytesAndTimeLeft) {
  struct Case {
    Bytes name;
    // A total of 0 selects the form that shows just the amount read, with no share or time left.
    std::uint64_t read, total;
    std::int64_t elapsedMs;
    Bytes text;
  };
  // Time left is elapsed * (total - read) / read, rounded up to seconds: 9800 * 550 / 450 is about
  // 11,978 ms, shown as 12 s. Shares and amounts round down, and with nothing read there is no
  // rate, so no estimate.
  const Case cases[] = {
      {"LETTER.TXT", 450'000'000, 1'000'000'000, 9800, "LETTER.TXT  45%  450 of 1,000 MB  about 12 s left"},
      {"A", 512, 1000, 100, "A  51%  512 of 1,000 bytes  about 1 s left"},
      {"A", 999, 999, 100, "A  100%  999 of 999 bytes"},
      {"A", 0, 5000, 600, "A  0%  0 of 5,000 bytes"},
      {"A", 6000, 5000, 600, "A  100%  5,000 of 5,000 bytes"},  // the file grew while it was read
      {"B", 1'000'000'000, 10'000'000'000, 60000, "B  10%  1,000 of 10,000 MB  about 9 min left"},
      {"C", 1'000'000'000, 100'000'000'000, 60000, "C  1%  1,000 of 100,000 MB  about 1 h 39 min left"},
      {"D", 1'234'567, 2'000'000, 1000, "D  61%  1,234 of 2,000 KB  about 1 s left"},
      {"PIPE", 12'345'678, 0, 1000, "PIPE  12,345 KB read"},
      {"PIPE", 999, 0, 1000, "PIPE  999 bytes read"},
      {"PIPE", 4'000'000'000'000, 0, 1000, "PIPE  4,000 GB read"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatProgress(c.name, c.read, c.total, c.elapsedMs), c.text);
}

// The rate so far, in the unit that keeps three digits, sits after the bytes.
TEST(FormatProgress, WithTheRate) {
  EXPECT_EQ(FormatProgress("in.txt", 450'000'000, 1'000'000'000, 9000, true),
            "in.txt  45%  450 of 1,000 MB  50,000 KB/s  about 11 s left");
  EXPECT_EQ(FormatProgress("-", 3'000'000, 0, 2000, true), "-  3,000 KB read  1,500 KB/s");
  EXPECT_EQ(FormatProgress("-", 500, 0, 0, true), "-  500 bytes read");
}

TEST(FormatProgress, ALongNameIsShortenedAtItsStart) {
  const Bytes name = "DIR/" + Bytes(90, 'x') + "END.TXT";
  const Bytes text = FormatProgress(name, 1, 2, 100);
  // The name alone has 101 characters; cutting its start keeps the file name's end and the figures
  // within 79 columns.
  EXPECT_EQ(text.size(), 79u);
  EXPECT_EQ(text.rfind("...", 0), 0u);
  EXPECT_NE(text.find("xEND.TXT  50%  1 of 2 bytes  about 1 s left"), Bytes::npos) << text;
}

// Nothing for the first half second, then at most every quarter second and only when the
// text changes; blanked once at the end, and only when it was drawn.
TEST(ProgressRow, StartsLateIsRateLimitedAndBlanksAtTheEnd) {
  ScriptedPlatform platform;
  platform.steady = 1000;
  ProgressRow row = StartProgress(platform, "IN.TXT", 1000);
  const std::pair<std::int64_t, std::uint64_t> reports[] = {{1100, 100}, {1499, 200}, {1500, 300}, {1600, 400},
                                                            {1749, 500}, {1750, 600}, {2000, 600}};
  for (auto [at, read] : reports) {
    platform.steady = at;
    ReportProgress(row, read);
  }
  ASSERT_EQ(platform.statusRows.size(), 2u);
  // Every report, drawn or not, lets the terminal catch up with a resize or a stop.
  EXPECT_EQ(platform.refreshes, static_cast<int>(std::size(reports)));
  EXPECT_EQ(platform.statusRows[0], "IN.TXT  30%  300 of 1,000 bytes  about 2 s left");
  EXPECT_EQ(platform.statusRows[1], "IN.TXT  60%  600 of 1,000 bytes  about 1 s left");
  EndProgress(row);
  EndProgress(row);
  EXPECT_EQ(platform.statusRows.size(), 3u);
  EXPECT_EQ(platform.statusRows.back(), "");

  ScriptedPlatform quick;
  ProgressRow shortRun = StartProgress(quick, "IN.TXT", 1000);
  quick.steady = 499;
  ReportProgress(shortRun, 1000);
  EndProgress(shortRun);
  EXPECT_TRUE(quick.statusRows.empty());

  ProgressRow none;  // no platform: nothing to do
  ReportProgress(none, 5);
  EndProgress(none);
}

}  // namespace
