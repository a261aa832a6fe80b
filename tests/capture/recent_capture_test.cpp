#include "capture/recent_capture.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_clock.h"

namespace scrivlet {
namespace {

using test_support::FakeClock;

class RecentCaptureTest : public ::testing::Test {
 protected:
  // A scale line for `grams`, as the demo's scale sends it.
  void Weigh(int grams) {
    char line[32];
    std::snprintf(line, sizeof line, "ST,GS,%+06d.%02dkg", grams / 100, std::abs(grams % 100));
    recent_.Arrive(line);
  }

  FakeClock clock_;
  RecentCapture recent_{clock_, ReadingRule()};
};

TEST_F(RecentCaptureTest, KeepsTheNewestLinesInOrderWithTheirTimes) {
  for (int i = 0; i < 45; ++i) {
    recent_.Arrive("line " + std::to_string(i));
    clock_.Advance(10);
  }
  recent_.Arrive(std::string(5000, 'x'));
  const std::vector<RecentCapture::Line> lines = recent_.Lines();
  ASSERT_EQ(lines.size(), RecentCapture::kLines);
  EXPECT_EQ(lines.front().text, "line 26");
  EXPECT_EQ(lines[18].text, "line 44");
  EXPECT_EQ(lines.back().text.size(), RecentCapture::kMaxLineLength);
  EXPECT_EQ(lines.back().at.millisecond, clock_.wall.millisecond);
  EXPECT_EQ(lines[18].at.millisecond, (clock_.wall.millisecond + 990) % 1000);
}

TEST_F(RecentCaptureTest, LinesWithoutANumberLeaveTheReadingsAlone) {
  Weigh(1234);
  recent_.Arrive("OVERLOAD");
  ASSERT_TRUE(recent_.newest());
  EXPECT_EQ(*recent_.newest(), (Reading{12.34, "kg"}));
  EXPECT_EQ(recent_.Lines().size(), 2u);
  EXPECT_EQ(recent_.WindowStats(clock_.monotonic)->count, 1);
}

TEST_F(RecentCaptureTest, AManyReadingSecondIsOneBucketWithItsRange) {
  clock_.monotonic = 5'000'000;  // the start of a second
  for (const int grams : {1000, 1500, 900, 1200}) {
    Weigh(grams);
    clock_.Advance(200);
  }
  const auto series = recent_.Series(clock_.monotonic);
  ASSERT_EQ(series.size(), 1u);
  EXPECT_DOUBLE_EQ(series[0].min, 9.0);
  EXPECT_DOUBLE_EQ(series[0].max, 15.0);
  EXPECT_DOUBLE_EQ(series[0].last, 12.0);
  const auto stats = recent_.WindowStats(clock_.monotonic);
  ASSERT_TRUE(stats);
  EXPECT_DOUBLE_EQ(stats->mean, (10.0 + 15.0 + 9.0 + 12.0) / 4);
}

TEST_F(RecentCaptureTest, ReadingsOlderThanTheWindowDropOutOfPlotAndStats) {
  // Ten readings a second for twelve minutes, rising by one per minute: the
  // window holds the last ten minutes, one bucket per second, and no more.
  clock_.monotonic = 7'000'000;
  for (int tenth = 0; tenth < 12 * 60 * 10; ++tenth) {
    Weigh((tenth / 600) * 100);
    clock_.Advance(100);
  }
  const std::int64_t now = clock_.monotonic;
  const auto series = recent_.Series(now);
  EXPECT_EQ(series.size(), RecentCapture::kBuckets);
  EXPECT_GT(series.front().start, now - RecentCapture::kWindowMilliseconds - 1000);
  EXPECT_LT(series.front().start, series.back().start);
  const auto stats = recent_.WindowStats(now);
  ASSERT_TRUE(stats);
  EXPECT_DOUBLE_EQ(stats->min, 2.0);
  EXPECT_DOUBLE_EQ(stats->max, 11.0);
  EXPECT_EQ(stats->count, 6000);

  // Nothing more arrives: the window empties, the newest value stays.
  EXPECT_FALSE(recent_.WindowStats(now + RecentCapture::kWindowMilliseconds + 1000));
  EXPECT_TRUE(recent_.Series(now + RecentCapture::kWindowMilliseconds + 1000).empty());
  EXPECT_DOUBLE_EQ(recent_.newest()->value, 11.0);
}

TEST_F(RecentCaptureTest, ByteRateIsOverTheLastSeconds) {
  EXPECT_EQ(recent_.ByteRate(0, 1000), 0);
  EXPECT_DOUBLE_EQ(recent_.ByteRate(500, 1250), 2000);
  EXPECT_DOUBLE_EQ(recent_.ByteRate(1000, 2000), 1000);
  // Samples older than the span no longer count.
  EXPECT_DOUBLE_EQ(recent_.ByteRate(1000, 9000), 0);
}

}  // namespace
}  // namespace scrivlet
