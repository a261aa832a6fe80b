#include "capture/capture_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/receiver.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/files.h"
#include "support/reference_log.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

using test_support::FakeClock;
using test_support::FakeFileSystem;
using test_support::ReferenceLog;

constexpr const char* kLog = "/app/Scrivlet.log";
constexpr const char* kLatest = "/app/out.txt";

// The capture log as the receive path drives it, beside the latest-line file.
class CaptureLogTest : public ::testing::Test {
 protected:
  void Open(bool log_data = true, DateTimeSeparators seps = {}) {
    path_.Start(
        {.LogData = log_data, .LogFile = kLog, .LogTimeStamps = interval_, .OutputFile = kLatest},
        seps);
  }
  void Arrive(std::string_view chunk) { path_.Arrive(chunk); }
  const FakeFileSystem::File& Log() const { return files_.files.at(kLog); }

  FakeFileSystem files_;
  FakeClock clock_;
  std::int32_t interval_ = 0;
  Receiver path_{files_, clock_, {}};
};

struct LogOffCase {
  const char* name;
  bool log_data;
  const char* log_path;
};

class LogOffTest : public CaptureLogTest, public ::testing::WithParamInterface<LogOffCase> {};

TEST_P(LogOffTest, TouchesNoLogButCaptureGoesOn) {
  path_.Start(
      {.LogData = GetParam().log_data, .LogFile = GetParam().log_path, .OutputFile = kLatest}, {});
  Arrive("abc\r");
  path_.Close();
  EXPECT_FALSE(path_.log_open());
  EXPECT_EQ(files_.files.count(kLog), 0u);
  EXPECT_EQ(files_.files.at(kLatest).content, "abc");
  EXPECT_EQ(path_.bytes_received(), 4);
  // Not asked for is not missing: the run ends as a whole one.
  EXPECT_TRUE(path_.log_kept_in_full());
}

INSTANTIATE_TEST_SUITE_P(Cases, LogOffTest,
                         ::testing::Values(LogOffCase{"LogDataOff", false, kLog},
                                           LogOffCase{"NoLogPath", true, ""}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(CaptureLogTest, GrowsInWholeBlocksAndCloseWritesTheRest) {
  Open();
  ASSERT_TRUE(path_.log_open());
  std::string all;
  for (int i = 0; i < 10; ++i) {
    const std::string chunk(37, static_cast<char>('a' + i));
    all += chunk;
    Arrive(chunk);
    EXPECT_EQ(Log().content.size() % 128, 0u);
  }
  for (const auto size : Log().write_sizes) EXPECT_EQ(size, 128u);
  path_.Close();
  EXPECT_EQ(Log().content, all);
  EXPECT_TRUE(Log().closed);
  // Nothing is written after the close, nor counted.
  Arrive("late\r");
  EXPECT_EQ(Log().content, all);
  EXPECT_EQ(path_.bytes_received(), 370);
  EXPECT_EQ(files_.replace_count.load(), 0);
}

// A session that may be ending gets everything onto the disk, yet the log
// stays open and capture goes on in it.
TEST_F(CaptureLogTest, FlushWritesOutTheRestAndTheLogGoesOn) {
  Open();
  Arrive(std::string(200, 'a'));
  EXPECT_EQ(Log().content.size(), 128u);
  path_.Flush();
  EXPECT_EQ(Log().content, std::string(200, 'a'));
  EXPECT_FALSE(Log().closed);
  Arrive(std::string(100, 'b'));
  path_.Close();
  EXPECT_EQ(Log().content, std::string(200, 'a') + std::string(100, 'b'));
}

TEST_F(CaptureLogTest, EveryByteValuePassesUnchanged) {
  Open();
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  Arrive(every);
  path_.Close();
  EXPECT_EQ(Log().content, every);
}

class NoHeaderIntervalTest : public CaptureLogTest, public ::testing::WithParamInterface<int> {};

TEST_P(NoHeaderIntervalTest, LogHoldsOnlyTheData) {
  interval_ = GetParam();
  Open();
  Arrive("one");
  clock_.Advance(100000);
  Arrive("two");
  path_.Close();
  EXPECT_EQ(Log().content, "onetwo");
}

INSTANTIATE_TEST_SUITE_P(ZeroOrNegative, NoHeaderIntervalTest, ::testing::Values(0, -5));

TEST_F(CaptureLogTest, HeadersAtMostOncePerInterval) {
  interval_ = 60000;
  clock_.wall = {2024, 3, 5, 12, 0, 0, 0};
  Open();
  Arrive("first");        // 12:00:00.000, header
  clock_.Advance(30000);  // 12:00:30.000, none
  Arrive("second");
  clock_.Advance(30500);  // 12:01:00.500, header
  Arrive("third");
  clock_.Advance(59999);  // a full interval after that header less 1 ms: none
  Arrive("fourth");
  clock_.Advance(1);  // 12:02:00.500, header
  Arrive("fifth");
  path_.Close();
  EXPECT_EQ(Log().content,
            "\r\n[2024/03/05 12:00:00.000 0]\r\nfirstsecond"
            "\r\n[2024/03/05 12:01:00.500 11]\r\nthirdfourth"
            "\r\n[2024/03/05 12:02:00.500 22]\r\nfifth");
}

TEST_F(CaptureLogTest, FirstTwoChunksBothStampedCarryCountsBeforeThem) {
  interval_ = 1;
  Open();
  Arrive(std::string(10, 'x'));
  clock_.Advance(5);
  Arrive(std::string(20, 'y'));
  path_.Close();
  EXPECT_NE(Log().content.find(" 0]\r\n"), std::string::npos);
  EXPECT_NE(Log().content.find(" 10]\r\n"), std::string::npos);
}

// The wall clock going back (a clock change, the end of summer time) must not
// silence the headers: the interval is measured on the monotonic clock.
TEST_F(CaptureLogTest, WallClockSetBackKeepsHeadersComing) {
  interval_ = 1000;
  clock_.wall = {2024, 10, 27, 3, 0, 0, 0};
  Open();
  Arrive("a");
  clock_.monotonic += 1500;
  clock_.wall = {2024, 10, 27, 2, 0, 1, 500};
  Arrive("b");
  path_.Close();
  EXPECT_EQ(Log().content,
            "\r\n[2024/10/27 03:00:00.000 0]\r\na\r\n[2024/10/27 02:00:01.500 1]\r\nb");
}

TEST_F(CaptureLogTest, ExistingLogIsAppendedAndNewRunStartsAtCountZero) {
  files_.files[kLog].content = "earlier run";
  interval_ = 1000;
  clock_.wall = {2024, 3, 5, 14, 7, 9, 123};
  Open();
  Arrive("now");
  path_.Close();
  EXPECT_EQ(Log().content, "earlier run\r\n[2024/03/05 14:07:09.123 0]\r\nnow");
}

TEST_F(CaptureLogTest, OpenFailureMeansNoLogAndCaptureGoesOn) {
  files_.fail_open_log = true;
  Open();
  EXPECT_FALSE(path_.log_open());
  Arrive("data\r");
  path_.Close();
  EXPECT_EQ(files_.files.at(kLatest).content, "data");
  EXPECT_EQ(path_.bytes_received(), 5);
  EXPECT_FALSE(path_.log_kept_in_full());
}

// Whether the run kept its log whole decides its exit code: a tail that
// did not reach the file, or arrivals dropped on the way, mean it did not.
TEST_F(CaptureLogTest, LogKeptInFullOnlyWhenEveryByteReachedTheFile) {
  Open();
  Arrive("data\r");
  EXPECT_TRUE(path_.log_kept_in_full());  // while it runs: nothing missing yet
  path_.Close();
  EXPECT_TRUE(path_.log_kept_in_full());

  FakeFileSystem failing;
  failing.fail_close = true;
  Receiver closing_fails(failing, clock_, {});
  closing_fails.Start({.LogData = true, .LogFile = kLog, .OutputFile = ""}, {});
  closing_fails.Arrive("data\r");
  closing_fails.Close();
  EXPECT_FALSE(closing_fails.log_kept_in_full());
}

// A lost port: half a line from before the loss must not be glued to the
// first line after it, while the log keeps every byte and, with headers on,
// shows where the gap is by a header at the first arrival after it.
class MarkGapTest : public CaptureLogTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(MarkGapTest, DropsTheBegunLineAndTheLogMarksTheGap) {
  interval_ = GetParam();
  ReferenceLog reference(interval_);
  Open();
  const auto arrive = [&](std::string_view chunk) {
    clock_.Advance(10);
    Arrive(chunk);
    reference.Arrive(chunk, clock_, true);
  };
  arrive("10.00 kg\r");
  arrive("12.3");
  path_.MarkGap();
  reference.MarkGap();
  EXPECT_EQ(path_.receive_buffer().view(), "");
  arrive("45.67 kg\r");
  path_.Close();
  EXPECT_EQ(files_.files.at(kLatest).content, "45.67 kg");
  EXPECT_EQ(Log().content, reference.stream());
  if (interval_ > 0) {
    EXPECT_EQ(Log().content,
              "\r\n[2024/03/05 14:07:09.133 0]\r\n10.00 kg\r12.3"
              "\r\n[2024/03/05 14:07:09.153 13]\r\n45.67 kg\r");
  } else {
    EXPECT_EQ(Log().content, "10.00 kg\r12.345.67 kg\r");
  }
}

// 60 s: the arrival after the gap is not due by the clock.
INSTANTIATE_TEST_SUITE_P(HeadersOnAndOff, MarkGapTest, ::testing::Values(60000, 0));

// The count in a header is the 64-bit count of the run: days of a fast line
// go past 2^32 bytes.
TEST(CaptureLogCount, HeaderShowsCountsBeyond32Bits) {
  FakeFileSystem files;
  FakeClock clock;
  CaptureLog log(clock);
  log.Open(files, kLog, 1000, {});
  log.Write("abcd", (std::int64_t{1} << 32) + 2);
  EXPECT_TRUE(log.Close());
  EXPECT_EQ(files.files.at(kLog).content, "\r\n[2024/03/05 14:07:09.123 4294967298]\r\nabcd");
}

// A log that splits: each arrival lands whole in the part of its day (or
// hour, or size), the parts joined are the stream with headers aside, and
// each part opens with a header when headers are on.
struct SplitCase {
  const char* name;
  LogSplit split;
  std::vector<std::string> parts;  // in order of their names
};

class LogSplitTest : public CaptureLogTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(LogSplitTest, EveryByteInOnePartAndEachPartOpensWithAHeader) {
  interval_ = 600'000;  // ten minutes: only new parts bring headers here
  clock_.wall = {2026, 12, 14, 23, 59, 58, 0};
  path_.Start({.LogData = true,
               .LogFile = kLog,
               .LogTimeStamps = interval_,
               .OutputFile = kLatest,
               .LogSplit = GetParam().split},
              {});
  const std::string before(300, 'a');
  const std::string after(300, 'b');
  Arrive(before);
  clock_.Advance(1000);  // 23:59:59
  Arrive("x\r");
  clock_.wall = {2026, 12, 15, 0, 0, 1, 0};
  clock_.monotonic += 2000;
  Arrive(after);
  path_.Close();

  std::vector<std::string> names;
  std::string joined;
  for (const auto& [name, file] : files_.files) {
    if (name == kLatest) continue;
    names.push_back(name);
    ASSERT_TRUE(file.content.starts_with("\r\n[")) << name << " opens without a header";
    // Headers aside, in order of the names.
    std::string data = file.content;
    for (std::size_t at; (at = data.find("\r\n[")) != std::string::npos;) {
      data.erase(at, data.find("]\r\n", at) + 3 - at);
    }
    joined += data;
  }
  EXPECT_EQ(names, GetParam().parts);
  EXPECT_EQ(joined, before + "x\r" + after);
  EXPECT_TRUE(path_.log_kept_in_full());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LogSplitTest,
    ::testing::Values(
        SplitCase{"Daily",
                  {LogSplit::Kind::kDaily, 0, 0},
                  {"/app/Scrivlet-2026-12-14.log", "/app/Scrivlet-2026-12-15.log"}},
        SplitCase{"Hourly",
                  {LogSplit::Kind::kHourly, 0, 0},
                  {"/app/Scrivlet-2026-12-14-23.log", "/app/Scrivlet-2026-12-15-00.log"}},
        // 300 bytes and a header fill the first part past 256: the next
        // arrival (a second later) starts the second, which stays under it.
        SplitCase{"BySize",
                  {LogSplit::Kind::kSize, 256, 0},
                  {"/app/Scrivlet-2026-12-14-235958.log", "/app/Scrivlet-2026-12-14-235959.log"}}),
    [](const auto& test) { return std::string(test.param.name); });

// The same on real files: a day boundary crossed by the test clock, and the
// oldest part removed from the folder by LogKeep.
TEST(LogSplitOnDisk, PartsJoinedAreTheStreamAndOnlyTheNewestAreKept) {
  test_support::TempDir dir;
  ASSERT_TRUE(test_support::WriteWholeFile(dir.path() + "cap-2026-12-01.log", "oldest"));
  ASSERT_TRUE(test_support::WriteWholeFile(dir.path() + "unrelated.log", "keep"));
  FakeClock clock;
  clock.wall = {2026, 12, 14, 23, 59, 59, 0};
  Receiver path(SystemFileSystem(), clock, {});
  path.Start({.LogData = true,
              .LogFile = dir.path() + "cap.log",
              .OutputFile = "",
              .LogSplit = {LogSplit::Kind::kDaily, 0, 2}},
             {});
  path.Arrive(std::string(200, 'a'));
  clock.wall = {2026, 12, 15, 0, 0, 1, 0};
  path.Arrive(std::string(100, 'b'));
  path.Close();
  EXPECT_TRUE(path.log_kept_in_full());
  EXPECT_EQ(test_support::Slurp(dir.path() + "cap-2026-12-14.log") +
                test_support::Slurp(dir.path() + "cap-2026-12-15.log"),
            std::string(200, 'a') + std::string(100, 'b'));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "cap-2026-12-01.log"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "unrelated.log"));
}

TEST_F(CaptureLogTest, LogKeepRemovesTheOldestPartsOfThisLogAndNothingElse) {
  for (const char* name : {"/app/Scrivlet-2026-12-10.log", "/app/Scrivlet-2026-12-11.log",
                           "/app/Scrivlet-2026-12-12.log", "/app/Scrivlet.log",
                           "/app/Scrivlet-notes.log", "/app/Other-2026-12-01.log"}) {
    files_.files[name].content = "old";
  }
  clock_.wall = {2026, 12, 13, 8, 0, 0, 0};
  path_.Start({.LogData = true,
               .LogFile = kLog,
               .OutputFile = kLatest,
               .LogSplit = {LogSplit::Kind::kDaily, 0, 2}},
              {});
  Arrive("today\r");
  path_.Close();
  std::vector<std::string> names;
  for (const auto& [name, file] : files_.files) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"/app/Other-2026-12-01.log", "/app/Scrivlet-2026-12-12.log",
                                      "/app/Scrivlet-2026-12-13.log", "/app/Scrivlet-notes.log",
                                      "/app/Scrivlet.log", "/app/out.txt"}));
}

// The reopen writes out what the log held before it lets go of the file;
// the program test moves a real log away and checks the new one.
TEST_F(CaptureLogTest, ReopenWritesOutWhatWasHeldAndGoesOn) {
  Open();
  Arrive("first\r");
  EXPECT_EQ(Log().content, "");  // under a block: held in memory
  path_.ReopenLog();
  EXPECT_EQ(Log().content, "first\r");
  Arrive("second\r");
  path_.Close();
  EXPECT_EQ(Log().content, "first\rsecond\r");
  EXPECT_TRUE(path_.log_kept_in_full());
}

// ---------------------------------------------------------------- split log
// Every byte of the stream in the parts, joined in the order they were begun
// (the removed ones too), whatever the clock and the disk did on the way.

// All parts of the log, removed ones included, joined in the order begun.
std::string JoinedParts(const FakeFileSystem& files) {
  std::vector<std::pair<std::int64_t, const FakeFileSystem::File*>> parts;
  for (const auto& [name, file] : files.files) {
    if (name != kLatest && !file.foreign) parts.emplace_back(file.created, &file);
  }
  for (const auto& [name, file] : files.removed) parts.emplace_back(file.created, &file);
  std::sort(parts.begin(), parts.end());
  std::string joined;
  for (const auto& [created, file] : parts) joined += file->content;
  return joined;
}

// Arrivals one after another, 1000 bytes each, a different byte pattern in
// each; what went in, for the parts to be held against.
class SplitLogTest : public ::testing::Test {
 protected:
  void Start(LogSplit split) {
    path_.Start({.LogData = true, .LogFile = kLog, .OutputFile = "", .LogSplit = split}, {});
  }
  void Send(std::size_t bytes, std::int64_t pause_ms = 10) {
    for (std::size_t sent = 0; sent < bytes; sent += kChunk) {
      clock_.Advance(pause_ms);
      std::string chunk(std::min(kChunk, bytes - sent), '\0');
      for (char& c : chunk) c = static_cast<char>(next_++ * 7 % 251);
      const std::uint64_t dropped = path_.log().blocks().dropped_bytes();
      path_.Arrive(chunk);
      if (path_.log().blocks().dropped_bytes() == dropped) kept_ += chunk;
      sent_ += chunk.size();
    }
  }
  std::vector<LogEvent> Events() const {
    std::vector<LogEvent> events;
    for (const LogReport& r : reports_) events.push_back(r.event);
    return events;
  }

  static constexpr std::size_t kChunk = 1000;
  FakeFileSystem files_;
  FakeClock clock_;
  std::vector<LogReport> reports_;
  Receiver path_{files_, clock_, [this](const LogReport& r) { reports_.push_back(r); }};
  std::string kept_;  // the arrivals the log did not drop, in order
  std::size_t sent_ = 0;
  unsigned next_ = 0;
};

// A part that cannot be opened at midnight (a full inode table) holds what
// arrives and is tried again; once it opens, everything is there. Said once
// each way.
TEST_F(SplitLogTest, PartThatCannotBeOpenedIsTriedAgainAndNothingIsLost) {
  clock_.wall = {2026, 12, 14, 23, 59, 50, 0};
  Start({LogSplit::Kind::kDaily, 0, 0});
  Send(3000);
  clock_.wall = {2026, 12, 15, 0, 0, 0, 0};
  files_.fail_open_log = true;
  Send(5000, 400);  // two seconds: tried again, and failing again, unsaid
  EXPECT_TRUE(path_.log_open());
  files_.fail_open_log = false;
  Send(2000, 400);
  path_.Close();

  EXPECT_EQ(JoinedParts(files_), kept_);
  EXPECT_EQ(kept_.size(), sent_);
  EXPECT_EQ(files_.files.at("/app/Scrivlet-2026-12-15.log").content.size(), 7000u);
  ASSERT_EQ(Events(), (std::vector{LogEvent::kWriteFailed, LogEvent::kWritingAgain}));
  EXPECT_EQ(reports_[0].text,
            "The capture log \"/app/Scrivlet-2026-12-15.log\" cannot be opened; it is tried "
            "again, and up to 1 MiB of what arrives is kept for it meanwhile");
  EXPECT_EQ(reports_[1].text, "The capture log is written again; nothing was lost");
  EXPECT_TRUE(path_.log_kept_in_full());
}

// A part that never opens again: what was held is said lost at the end, and
// the run does not pass for a whole one.
TEST_F(SplitLogTest, PartThatNeverOpensIsSaidAtTheEnd) {
  clock_.wall = {2026, 12, 14, 23, 59, 50, 0};
  Start({LogSplit::Kind::kDaily, 0, 0});
  Send(3000);
  clock_.wall = {2026, 12, 15, 0, 0, 0, 0};
  files_.fail_open_log = true;
  Send(5000, 400);
  path_.Close();
  EXPECT_EQ(JoinedParts(files_), kept_.substr(0, 3000));
  ASSERT_EQ(Events(), (std::vector{LogEvent::kWriteFailed, LogEvent::kCloseFailed}));
  EXPECT_EQ(reports_[1].text,
            "The last 5000 bytes of the capture log could not be written (no part of the log "
            "could be opened)");
  EXPECT_FALSE(path_.log_kept_in_full());
}

// A full disk at a size boundary: 300 000 bytes, the disk full for the next
// ones, room again for the rest. What the disk refused is held (up to the
// bound) and lands in the next part that takes it; no switch drops any; the
// recovery says what was lost, and only says "nothing" when nothing was.
struct FullDiskCase {
  const char* name;
  std::size_t while_full;  // bytes sent while the disk is full
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class FullDiskAtBoundaryTest : public SplitLogTest,
                               public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskAtBoundaryTest, PartsJoinedHoldEveryByteOrSayWhatIsMissing) {
  clock_.wall = {2026, 12, 14, 12, 0, 0, 0};
  Start({LogSplit::Kind::kSize, 64 * 1024, 0});
  Send(300'000);
  files_.disk_room = 0;
  Send(GetParam().while_full);
  files_.disk_room.reset();
  Send(200'000);
  path_.Close();

  const std::string joined = JoinedParts(files_);
  EXPECT_EQ(joined, kept_);
  ASSERT_EQ(Events(), (std::vector{LogEvent::kWriteFailed, LogEvent::kWritingAgain}));
  const std::size_t missing = sent_ - joined.size();
  if (missing == 0) {
    EXPECT_EQ(reports_[1].text, "The capture log is written again; nothing was lost");
    EXPECT_TRUE(path_.log_kept_in_full());
  } else {
    EXPECT_GT(GetParam().while_full, LogBlocks::kUnwrittenLimit);
    EXPECT_EQ(reports_[1].text, "The capture log is written again; " + std::to_string(missing) +
                                    " received bytes could not be kept and are missing from it");
    EXPECT_FALSE(path_.log_kept_in_full());
  }
  // No part but the one being filled when the disk ran full grew far past
  // the size: held bytes were not counted as written into a part.
  for (const auto& [name, file] : files_.files) {
    EXPECT_LE(file.content.size(), 64u * 1024 + LogBlocks::kUnwrittenLimit + kChunk) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskAtBoundaryTest,
                         ::testing::Values(FullDiskCase{"WithinTheBound", 200'000},
                                           FullDiskCase{"BeyondTheBound", 1'500'000}),
                         [](const auto& test) { return std::string(test.param.name); });

// Local time going back (the autumn change, or a clock set back by hand):
// parts are kept by when they were begun, never by their names, exactly
// LogKeep of them remain, and no part is written into twice.
struct ClockBackCase {
  const char* name;
  LogSplit split;
  DateTime back_to;
};

void PrintTo(const ClockBackCase& c, std::ostream* out) { *out << c.name; }

class ClockBackTest : public SplitLogTest, public ::testing::WithParamInterface<ClockBackCase> {};

TEST_P(ClockBackTest, NewestPartsStayAndNoNameIsUsedTwice) {
  const ClockBackCase& c = GetParam();
  clock_.wall = {2026, 10, 25, 2, 59, 50, 0};  // summer time, just before the change
  Start(c.split);
  Send(6000, 1000);
  clock_.wall = c.back_to;
  Send(6000, 1000);
  path_.Close();

  EXPECT_EQ(JoinedParts(files_), kept_);
  EXPECT_EQ(kept_.size(), sent_);
  // The parts left are the newest begun, exactly as many as kept.
  std::vector<std::int64_t> begun;
  for (const auto& [name, file] : files_.files) begun.push_back(file.created);
  for (const auto& [name, file] : files_.removed) {
    for (const std::int64_t kept : begun) {
      EXPECT_LT(file.created, kept) << name << " removed";
    }
  }
  EXPECT_EQ(files_.files.size(), static_cast<std::size_t>(c.split.keep));
  // Each part holds one stretch of the stream: none was written to again
  // after a newer one began.
  for (const auto& [name, file] : files_.files) {
    EXPECT_FALSE(file.closed && file.content.empty()) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockBackTest,
                         ::testing::Values(ClockBackCase{"SizeAnHourBack",
                                                         {LogSplit::Kind::kSize, 1024, 3},
                                                         {2026, 10, 25, 2, 0, 0, 0}},
                                           ClockBackCase{"SizeSecondsBack",
                                                         {LogSplit::Kind::kSize, 1024, 3},
                                                         {2026, 10, 25, 2, 59, 52, 0}},
                                           ClockBackCase{"HourlyAnHourBack",
                                                         {LogSplit::Kind::kHourly, 0, 2},
                                                         {2026, 10, 25, 1, 59, 58, 0}},
                                           ClockBackCase{"DailyADayBack",
                                                         {LogSplit::Kind::kDaily, 0, 2},
                                                         {2026, 10, 24, 23, 59, 58, 0}}),
                         [](const auto& test) { return std::string(test.param.name); });

// Parts left by earlier runs go by when they were last written: a name from
// a repeated hour is not older for sorting first.
TEST_F(SplitLogTest, EarlierRunsPartsGoByWhenWrittenNotByName) {
  struct Earlier {
    const char* name;
    std::int64_t modified;
  };
  for (const Earlier& e : {Earlier{"/app/Scrivlet-2026-10-25-01.log", 5},
                           Earlier{"/app/Scrivlet-2026-10-25-03.log", 10},
                           Earlier{"/app/Scrivlet-2026-10-25-02.log", 20}}) {
    files_.files[e.name].content = "earlier";
    files_.files[e.name].modified = e.modified;
  }
  files_.ticks = 100;
  clock_.wall = {2026, 10, 25, 2, 30, 0, 0};  // the repeated hour
  Start({LogSplit::Kind::kHourly, 0, 1});
  Send(1000);
  path_.Close();
  // The newest part goes on; the two before it go, though one is named later.
  ASSERT_EQ(files_.files.size(), 1u);
  EXPECT_EQ(files_.files.begin()->first, "/app/Scrivlet-2026-10-25-02.log");
  EXPECT_EQ(files_.files.begin()->second.content, "earlier" + kept_);
}

// LogKeep counts only this log's own parts: regular files of this user,
// named exactly as this log names its parts. Another user's file or a link
// at a part's name is neither counted nor removed, and is written into by
// no part (the part takes a suffix).
TEST_F(SplitLogTest, LogKeepCountsOnlyThisLogsOwnParts) {
  for (const char* name : {"/app/Scrivlet-2099-01-01.log", "/app/Scrivlet-2099-01-02.log",
                           "/app/Scrivlet-2026-12-15.log"}) {
    files_.files[name].foreign = true;
    files_.files[name].content = "planted";
  }
  // A suffix with a leading zero, one of two digits (an hourly part's name),
  // another extension after the log's, a shorter date, another stem.
  for (const char* name : {"/app/Scrivlet-2026-12-10-0.log", "/app/Scrivlet-2026-12-10-01.log",
                           "/app/Scrivlet-2026-12-10-13.log", "/app/Scrivlet-2026-12-10.log.1",
                           "/app/Scrivlet-2026-12-1.log", "/app/XScrivlet-2026-12-10.log"}) {
    files_.files[name].content = "not a part";
  }
  clock_.wall = {2026, 12, 14, 23, 59, 50, 0};
  Start({LogSplit::Kind::kDaily, 0, 2});
  Send(2000);
  clock_.wall = {2026, 12, 15, 0, 0, 0, 0};
  Send(2000);
  path_.Close();

  std::vector<std::string> names;
  for (const auto& [name, file] : files_.files) {
    names.push_back(name);
    if (file.foreign) {
      EXPECT_EQ(file.content, "planted") << name;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "/app/Scrivlet-2026-12-1.log", "/app/Scrivlet-2026-12-10-0.log",
                       "/app/Scrivlet-2026-12-10-01.log", "/app/Scrivlet-2026-12-10-13.log",
                       "/app/Scrivlet-2026-12-10.log.1", "/app/Scrivlet-2026-12-14.log",
                       "/app/Scrivlet-2026-12-15-1.log", "/app/Scrivlet-2026-12-15.log",
                       "/app/Scrivlet-2099-01-01.log", "/app/Scrivlet-2099-01-02.log",
                       "/app/XScrivlet-2026-12-10.log"}));
  EXPECT_EQ(files_.files.at("/app/Scrivlet-2026-12-14.log").content +
                files_.files.at("/app/Scrivlet-2026-12-15-1.log").content,
            kept_);
  EXPECT_TRUE(files_.removed.empty());
}

}  // namespace
}  // namespace scrivlet
