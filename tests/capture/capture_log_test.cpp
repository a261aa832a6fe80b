#include "capture/capture_log.h"

#include <gtest/gtest.h>

#include <string>

#include "capture/receive_path.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"

namespace scrivlet {
namespace {

using test_support::FakeClock;
using test_support::FakeFileSystem;

class CaptureLogTest : public ::testing::Test {
 protected:
  CaptureLogTest() : path_(files_, clock_) {
    state_.AppDir = "/app/";
    state_.LogFileName = "Scrivlet.log";
    state_.OutputFileName = "out.txt";
  }

  void Open(bool log_data = true, DateTimeSeparators seps = {}) {
    LogOpen(state_, log_data, files_, seps);
  }
  void Arrive(std::string_view chunk) {
    path_.Arrive(state_, chunk);
    path_.Flush();
  }
  const FakeFileSystem::File& Log() const { return files_.files.at("/app/Scrivlet.log"); }

  FakeFileSystem files_;
  FakeClock clock_;
  CaptureState state_;
  ReceivePath path_;
};

TEST_F(CaptureLogTest, LogDataOffTouchesNothingButCaptureGoesOn) {
  Open(false);
  Arrive("abc\r");
  EXPECT_FALSE(state_.LogOpened);
  EXPECT_EQ(files_.files.count("/app/Scrivlet.log"), 0u);
  EXPECT_EQ(files_.files.at("/app/out.txt").content, "abc");
  EXPECT_EQ(state_.RxByteCount, 4);
}

TEST_F(CaptureLogTest, GrowsInWholeBlocksAndCloseWritesTheRest) {
  Open();
  ASSERT_TRUE(state_.LogOpened);
  std::string all;
  for (int i = 0; i < 10; ++i) {
    const std::string chunk(37, static_cast<char>('a' + i));
    all += chunk;
    Arrive(chunk);
    EXPECT_EQ(Log().content.size() % 128, 0u);
  }
  for (const auto size : Log().write_sizes) EXPECT_EQ(size, 128u);
  LogClose(state_);
  EXPECT_EQ(Log().content, all);
  EXPECT_TRUE(Log().closed);
  EXPECT_TRUE(state_.LogOpened);  // not reset by the close
}

// A session that may be ending gets everything onto the disk, yet the log
// stays open and capture goes on in it.
TEST_F(CaptureLogTest, FlushWritesOutTheRestAndTheLogGoesOn) {
  Open();
  Arrive(std::string(200, 'a'));
  EXPECT_EQ(Log().content.size(), 128u);
  LogFlush(state_);
  EXPECT_EQ(Log().content, std::string(200, 'a'));
  EXPECT_FALSE(Log().closed);
  Arrive(std::string(100, 'b'));
  LogClose(state_);
  EXPECT_EQ(Log().content, std::string(200, 'a') + std::string(100, 'b'));
}

TEST_F(CaptureLogTest, EveryByteValuePassesUnchanged) {
  Open();
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  Arrive(every);
  LogClose(state_);
  EXPECT_EQ(Log().content, every);
}

class NoHeaderIntervalTest : public CaptureLogTest, public ::testing::WithParamInterface<int> {};

TEST_P(NoHeaderIntervalTest, LogHoldsOnlyTheData) {
  state_.TimeStampInterval = GetParam();
  Open();
  Arrive("one");
  clock_.Advance(100000);
  Arrive("two");
  LogClose(state_);
  EXPECT_EQ(Log().content, "onetwo");
}

INSTANTIATE_TEST_SUITE_P(ZeroOrNegative, NoHeaderIntervalTest, ::testing::Values(0, -5));

TEST_F(CaptureLogTest, HeadersAtMostOncePerInterval) {
  state_.TimeStampInterval = 60000;
  clock_.wall = {2024, 3, 5, 12, 0, 0, 0};
  Open();
  Arrive("first");        // 12:00:00.000, header
  clock_.Advance(30000);  // 12:00:30.000, none
  Arrive("second");
  clock_.Advance(30500);  // 12:01:00.500, header
  Arrive("third");
  LogClose(state_);
  EXPECT_EQ(Log().content,
            "\r\n[2024/03/05 12:00:00.000 0]\r\nfirstsecond"
            "\r\n[2024/03/05 12:01:00.500 11]\r\nthird");
  EXPECT_EQ(*state_.NextStampTime, clock_.monotonic + 60000);
}

TEST_F(CaptureLogTest, FirstTwoChunksBothStampedCarryCountsBeforeThem) {
  state_.TimeStampInterval = 1;
  Open();
  Arrive(std::string(10, 'x'));
  clock_.Advance(5);
  Arrive(std::string(20, 'y'));
  LogClose(state_);
  EXPECT_NE(Log().content.find(" 0]\r\n"), std::string::npos);
  EXPECT_NE(Log().content.find(" 10]\r\n"), std::string::npos);
}

// The wall clock going back (a clock change, the end of summer time) must not
// silence the headers: the interval is measured on the monotonic clock.
TEST_F(CaptureLogTest, WallClockSetBackKeepsHeadersComing) {
  state_.TimeStampInterval = 1000;
  clock_.wall = {2024, 10, 27, 3, 0, 0, 0};
  Open();
  Arrive("a");
  clock_.monotonic += 1500;
  clock_.wall = {2024, 10, 27, 2, 0, 1, 500};
  Arrive("b");
  LogClose(state_);
  EXPECT_EQ(Log().content,
            "\r\n[2024/10/27 03:00:00.000 0]\r\na\r\n[2024/10/27 02:00:01.500 1]\r\nb");
}

TEST_F(CaptureLogTest, ExistingLogIsAppendedAndNewRunStartsAtCountZero) {
  files_.files["/app/Scrivlet.log"].content = "earlier run";
  state_.TimeStampInterval = 1000;
  clock_.wall = {2024, 3, 5, 14, 7, 9, 123};
  Open();
  Arrive("now");
  LogClose(state_);
  EXPECT_EQ(Log().content, "earlier run\r\n[2024/03/05 14:07:09.123 0]\r\nnow");
}

TEST_F(CaptureLogTest, OpenFailureMeansNoLogAndCaptureGoesOn) {
  files_.fail_open_log = true;
  Open();
  EXPECT_FALSE(state_.LogOpened);
  Arrive("data\r");
  LogClose(state_);
  EXPECT_EQ(files_.files.at("/app/out.txt").content, "data");
  EXPECT_EQ(state_.RxByteCount, 5);
}

TEST_F(CaptureLogTest, UnreachableAppDirMeansNoLog) {
  files_.fail_set_directory = true;
  Open();
  EXPECT_FALSE(state_.LogOpened);
}

}  // namespace
}  // namespace scrivlet
