// What the capture log puts in its file, arrival by arrival, when writes work
// and when they fail: checked against the log that one write per 128-byte
// block would leave.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "capture/capture_log.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/reference_log.h"

namespace scrivlet {
namespace {

using test_support::FakeClock;
using test_support::FakeFileSystem;
using test_support::ReferenceLog;
constexpr std::size_t kBlock = LogBlocks::kBlockSize;
constexpr const char* kPath = "/app/cap.log";

class LogOutputTest : public ::testing::Test {
 protected:
  void Open(std::int32_t interval) {
    log_.SetReporter([this](const LogReport& report) {
      events_.push_back(report.event);
      texts_.push_back(report.text);
    });
    log_.Open(files_, kPath, interval, {});
    ASSERT_TRUE(log_.IsOpen());
  }

  // The log's part of an arrival, then the count, as the receive path does
  // it. False when the log dropped the arrival.
  bool Arrive(std::string_view chunk) {
    const std::uint64_t dropped = blocks().dropped_bytes();
    log_.Write(chunk, received_);
    received_ += static_cast<std::int64_t>(chunk.size());
    return blocks().dropped_bytes() == dropped;
  }

  const LogBlocks& blocks() const { return log_.blocks(); }
  FakeFileSystem::File& Log() { return files_.files.at(kPath); }

  FakeFileSystem files_;
  FakeClock clock_;
  CaptureLog log_{clock_};
  std::int64_t received_ = 0;
  std::vector<LogEvent> events_;
  std::vector<std::string> texts_;
};

struct ChunkingCase {
  const char* name;
  std::int32_t interval;      // 0: no headers
  int failing_write;          // 0: every write works
  std::size_t failing_keeps;  // bytes the failing write still puts in the file
};

class LogChunkingTest : public LogOutputTest,
                        public ::testing::WithParamInterface<std::tuple<ChunkingCase, unsigned>> {};

// After every arrival the file holds exactly the whole blocks of the output,
// written in at most one call: the blocks the arrival completed, behind
// anything a failed write left over.
TEST_P(LogChunkingTest, MatchesOneWritePerBlock) {
  const auto& [c, seed] = GetParam();
  files_.fail_log_write_number = c.failing_write;
  files_.failing_keeps = c.failing_keeps;
  Open(c.interval);
  ReferenceLog reference(c.interval);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  // Mostly short reads, some around a block, a few long bursts.
  std::discrete_distribution<int> kind({6, 3, 1});
  std::uniform_int_distribution<std::size_t> sizes[] = {
      std::uniform_int_distribution<std::size_t>(1, 40),
      std::uniform_int_distribution<std::size_t>(100, 300),
      std::uniform_int_distribution<std::size_t>(500, 5000)};
  std::uniform_int_distribution<std::int64_t> pause(0, 30);

  for (int arrival = 0; arrival < 150; ++arrival) {
    std::string chunk(sizes[kind(random)](random), '\0');
    for (char& ch : chunk) ch = static_cast<char>(byte(random));
    clock_.Advance(pause(random));

    const std::size_t before = Log().content.size();
    const int writes_before = files_.log_writes;
    const bool held_over = blocks().unwritten() > 0;
    const std::size_t due_before = reference.due().size();
    ASSERT_TRUE(Arrive(chunk));
    reference.Arrive(chunk, clock_, true);

    const int writes = files_.log_writes - writes_before;
    EXPECT_EQ(writes, reference.due().size() > due_before || held_over ? 1 : 0) << arrival;
    if (writes == 1 && files_.log_writes == c.failing_write) {
      // The failing write: what it took is in place, in order, and the
      // rest waits for the next arrival.
      const std::size_t took = std::min(c.failing_keeps, Log().write_sizes.back());
      ASSERT_EQ(Log().content, reference.due().substr(0, before + took)) << arrival;
      EXPECT_EQ(blocks().unwritten(), reference.due().size() - before - took);
    } else {
      ASSERT_EQ(Log().content, reference.due()) << arrival;
    }
  }
  EXPECT_TRUE(log_.Close());
  EXPECT_EQ(Log().content, reference.stream());
  EXPECT_TRUE(Log().closed);
  if (c.failing_write > 0) {
    EXPECT_EQ(events_, (std::vector{LogEvent::kWriteFailed, LogEvent::kWritingAgain}));
  } else {
    EXPECT_TRUE(events_.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogChunkingTest,
    ::testing::Combine(::testing::Values(ChunkingCase{"NoHeaders", 0, 0, 0},
                                         ChunkingCase{"Headers", 40, 0, 0},
                                         ChunkingCase{"NoHeadersWriteFailsPartWay", 0, 3, 77},
                                         ChunkingCase{"HeadersWriteFailsPartWay", 25, 4, 100},
                                         ChunkingCase{"HeadersWriteTakesNothing", 25, 2, 0}),
                       ::testing::Range(1u, 21u)),
    [](const auto& test) {
      return std::string(std::get<0>(test.param).name) + "Seed" +
             std::to_string(std::get<1>(test.param));
    });

// Once a header straddling a block boundary could be cut in half and the
// next good write land straight behind the cut. Now the rest of it goes out
// first, and the file ends up as if nothing had failed.
TEST_F(LogOutputTest, WriteFailingInsideAHeaderLeavesItWhole) {
  Open(1000);
  ReferenceLog reference(1000);
  const std::string first(100, 'a');
  Arrive(first);  // header 0 + 100 bytes: one block out, 3 bytes wait
  reference.Arrive(first, clock_, true);
  ASSERT_EQ(Log().content, reference.due());

  clock_.Advance(1000);
  files_.fail_log_write_number = files_.log_writes + 1;
  files_.failing_keeps = 3 + 12;  // the waiting 3 bytes, then 12 of the header
  const std::string second(200, 'b');
  Arrive(second);
  reference.Arrive(second, clock_, true);
  ASSERT_EQ(Log().content, reference.due().substr(0, kBlock + 15));
  EXPECT_TRUE(Log().content.ends_with("\r\n[2024/03/0"));

  clock_.Advance(10);
  Arrive("ccc");
  reference.Arrive("ccc", clock_, true);
  EXPECT_EQ(Log().content, reference.due());
  (void)log_.Close();
  EXPECT_EQ(Log().content, reference.stream());
  EXPECT_NE(Log().content.find("\r\n[2024/03/05 14:07:10.123 100]\r\nbbb"), std::string::npos);
  EXPECT_EQ(events_, (std::vector{LogEvent::kWriteFailed, LogEvent::kWritingAgain}));
  EXPECT_EQ(texts_.back(), "The capture log is written again; nothing was lost");
}

// A long outage: everything is kept up to the bound, then whole arrivals
// are dropped; once the file takes data again the next chunk carries a
// header whose count shows how much is missing. One report each way.
TEST_F(LogOutputTest, OutageBeyondTheBoundDropsWholeArrivalsAndMarksTheGap) {
  Open(1000);
  ReferenceLog reference(1000);
  std::string chunk(4000, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31);
  const auto arrive = [&](std::int64_t pause) {
    clock_.Advance(pause);
    const bool logged = Arrive(chunk);
    reference.Arrive(chunk, clock_, logged);
    EXPECT_LE(blocks().unwritten(), LogBlocks::kUnwrittenLimit);
    return logged;
  };
  for (int i = 0; i < 5; ++i) arrive(100);
  files_.log_capacity = Log().content.size() + 50;  // the disk fills during the next write

  int logged_in_outage = 0;
  int dropped = 0;
  for (int i = 0; i < 300; ++i) {
    const std::size_t held = blocks().unwritten() + blocks().buffered();
    if (arrive(100)) {
      ASSERT_EQ(dropped, 0) << "an arrival logged after one was dropped, while still full";
      ++logged_in_outage;
    } else {
      // Dropped only when the bound leaves no room for it.
      if (dropped++ == 0) {
        EXPECT_GT(held + chunk.size(), LogBlocks::kUnwrittenLimit);
      }
    }
  }
  // A mebibyte of 4000-byte arrivals and their headers was kept.
  EXPECT_GE(logged_in_outage, static_cast<int>(LogBlocks::kUnwrittenLimit / 4000) - 1);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(Log().content.size(), *files_.log_capacity);
  EXPECT_EQ(events_, std::vector{LogEvent::kWriteFailed});
  EXPECT_EQ(blocks().dropped_bytes(), reference.dropped());

  files_.log_capacity.reset();
  const std::int64_t count_before = received_;
  ASSERT_TRUE(arrive(10));  // not due by the clock: the header is forced
  EXPECT_EQ(Log().content, reference.due());
  const std::string marker = " " + std::to_string(count_before) + "]\r\n" + chunk.substr(0, 8);
  EXPECT_NE(Log().content.find(marker), std::string::npos);
  ASSERT_EQ(events_, (std::vector{LogEvent::kWriteFailed, LogEvent::kWritingAgain}));
  EXPECT_EQ(texts_.back(), "The capture log is written again; " +
                               std::to_string(reference.dropped()) +
                               " received bytes could not be kept and are missing from it");

  arrive(10);
  (void)log_.Close();
  EXPECT_EQ(Log().content, reference.stream());
  EXPECT_EQ(events_.size(), 2u);
}

// Without headers the gap has no marker, but the order and the kept bytes
// are the same.
TEST_F(LogOutputTest, OutageWithoutHeadersKeepsOrderAndDropsWholeArrivals) {
  Open(0);
  ReferenceLog reference(0);
  const std::string chunk(70000, 'q');
  files_.log_capacity = 0;
  for (int i = 0; i < 20; ++i) reference.Arrive(chunk, clock_, Arrive(chunk));
  EXPECT_GT(reference.dropped(), 0u);
  files_.log_capacity.reset();
  (void)log_.Close();
  EXPECT_EQ(Log().content, reference.stream());
  EXPECT_EQ(Log().content.size() % chunk.size(), 0u);
}

// The close writes out what an outage still holds.
TEST_F(LogOutputTest, CloseWritesOutWhatAnOutageHeld) {
  Open(0);
  files_.log_capacity = 0;
  const std::string chunk(300, 'z');
  Arrive(chunk);
  Arrive(chunk);
  EXPECT_EQ(Log().content, "");
  files_.log_capacity.reset();
  EXPECT_TRUE(log_.Close());
  EXPECT_EQ(Log().content, chunk + chunk);
  EXPECT_EQ(events_, (std::vector{LogEvent::kWriteFailed, LogEvent::kWritingAgain}));
}

struct CloseCase {
  const char* name;
  bool fail_write;
  bool fail_close;
  const char* text;
};

class LogCloseTest : public LogOutputTest, public ::testing::WithParamInterface<CloseCase> {};

// A failing end of the log is said once; whatever did reach the file is
// still forced to the disk and the file closed.
TEST_P(LogCloseTest, FailureIsReportedAndTheFileStillClosed) {
  Open(0);
  Arrive("tail");
  if (GetParam().fail_write) files_.fail_log_write_number = files_.log_writes + 1;
  files_.fail_close = GetParam().fail_close;
  EXPECT_FALSE(log_.Close());
  EXPECT_TRUE(Log().closed);
  EXPECT_EQ(events_, std::vector{LogEvent::kCloseFailed});
  EXPECT_EQ(texts_, std::vector<std::string>{GetParam().text});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogCloseTest,
    ::testing::Values(
        CloseCase{"Write", true, false,
                  "The last 4 bytes of the capture log could not be written (Input/output error)"},
        CloseCase{"Sync", false, true,
                  "The capture log could not be saved to the disk and closed (Input/output "
                  "error)"}),
    [](const auto& test) { return std::string(test.param.name); });

// The reporter is the shell's; if it fails, no log output goes with it.
TEST_F(LogOutputTest, AReporterThatThrowsCostsNoOutput) {
  Open(0);
  log_.SetReporter([](const LogReport&) { throw std::runtime_error("no display"); });
  files_.log_capacity = 0;
  const std::string chunk(200, 'r');
  Arrive(chunk);
  files_.log_capacity.reset();
  Arrive(chunk);
  (void)log_.Close();
  EXPECT_EQ(Log().content, chunk + chunk);
}

}  // namespace
}  // namespace scrivlet
