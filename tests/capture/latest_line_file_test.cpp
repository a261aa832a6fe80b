// The latest-line file written off the capture path: which lines reach the
// file, in which order, while the writer's thread is busy or idle, and how a
// replacement that fails is tried again until the newest line is in.

#include "capture/latest_line_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/receiver.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/wait_for.h"

namespace scrivlet {
namespace {

using test_support::FakeClock;
using test_support::FakeFileSystem;

constexpr const char* kPath = "/app/out.txt";
constexpr auto kWait = LatestLineFile::kEndingWait;  // reached only when a test fails

const std::string kRefused = "Cannot replace the latest-line file /app/out.txt (" +
                             std::string(FakeFileSystem::kReplaceFailure) +
                             "); the newest line is tried again until it is written";
const std::string kWrittenAgain = "The latest-line file /app/out.txt is written again";

// Each replacement waits for the test's go-ahead, so a test knows which line
// the writer is busy with while more lines arrive.
class GatedFileSystem : public FakeFileSystem {
 public:
  Status ReplaceContent(const std::string& name, std::string_view bytes) override {
    std::unique_lock lock(mutex_);
    begun_.emplace_back(bytes);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_ || permits_ > 0; });
    if (!open_) --permits_;
    Status replaced = FakeFileSystem::ReplaceContent(name, bytes);
    ++ended_;
    changed_.notify_all();
    return replaced;
  }

  // Lets `n` more replacements through.
  void Let(int n) {
    std::lock_guard lock(mutex_);
    permits_ += n;
    changed_.notify_all();
  }
  // Lets every replacement through from now on.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitUntilBegun(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return begun_.size() >= n; });
  }
  void WaitUntilEnded(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ >= n; });
  }
  // Every line a replacement was begun with, in order.
  std::vector<std::string> Begun() {
    std::lock_guard lock(mutex_);
    return begun_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> begun_;
  std::size_t ended_ = 0;
  int permits_ = 0;
  bool open_ = false;
};

// What the user was told, from whichever thread. Reporters hold it shared,
// so that a sentence the writer's thread says late never lands in freed
// memory.
class Said {
 public:
  void Add(std::string text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(text));
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Waits until at least `n` sentences were said.
  bool WaitFor(std::size_t n) const {
    return test_support::WaitFor([&] { return texts().size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

LatestLineFile::Reporter Collect(const std::shared_ptr<Said>& said) {
  return [said](const std::string& text) { said->Add(text); };
}

// The latest-line file as the receive path drives it.
class LatestLineFileTest : public ::testing::Test {
 protected:
  LatestLineFileTest() { path_->Start({.LogData = false, .LogFile = "", .OutputFile = kPath}, {}); }

  void Arrive(std::string_view chunk) { path_->Arrive(chunk); }
  std::string Output() const { return files_.files.at(kPath).content; }

  GatedFileSystem files_;
  FakeClock clock_;
  std::shared_ptr<Said> said_ = std::make_shared<Said>();
  std::unique_ptr<Receiver> path_ =
      std::make_unique<Receiver>(files_, clock_, [said = said_](const LogReport& report) {
        said->Add(report.event == LogEvent::kLatestLine
                      ? report.text
                      : "not about the latest line: " + report.text);
      });
};

// Arrivals never wait for the disk: while one replacement is under way the
// lines behind it collapse into the newest, which is written next.
TEST_F(LatestLineFileTest, LinesArrivingDuringAReplacementCostOneMore) {
  Arrive("1\r");
  files_.WaitUntilBegun(1);
  Arrive("2\r");
  Arrive("3\r4");
  Arrive("\r5");
  files_.Open();
  path_->Flush();
  EXPECT_EQ(files_.Begun(), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(Output(), "4");
  EXPECT_EQ(path_->receive_buffer().view(), "5");
}

// Lines that come slower than a replacement takes are all written.
TEST_F(LatestLineFileTest, LinesSlowerThanAReplacementAllReachTheFile) {
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back("line " + std::to_string(i));
    Arrive(sent.back() + "\r\n");
    files_.WaitUntilBegun(sent.size());
    files_.Let(1);
    files_.WaitUntilEnded(sent.size());
  }
  EXPECT_EQ(files_.Begun(), sent);
}

// Whatever the interleaving of the two threads, the file only moves forward
// and ends with the newest line.
TEST_F(LatestLineFileTest, FileNeverGoesBackAndEndsWithTheNewestLine) {
  files_.Open();
  unsigned seed = 7;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  std::string stream;
  constexpr int kLines = 20000;
  for (int i = 1; i <= kLines; ++i) stream += std::to_string(i) + "\r\n";
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = 1 + next() % 40;
    Arrive(std::string_view(stream).substr(at, n));
    at += n;
    if (next() % 500 == 0) std::this_thread::yield();
  }
  path_->Flush();
  const auto begun = files_.Begun();
  ASSERT_FALSE(begun.empty());
  for (std::size_t i = 1; i < begun.size(); ++i) {
    ASSERT_LT(std::atoi(begun[i - 1].c_str()), std::atoi(begun[i].c_str())) << "replacement " << i;
  }
  EXPECT_EQ(Output(), std::to_string(kLines));
}

// Lines handed right after a replacement, while the writer waits out the
// least time between two of them and nobody wakes it, still reach the file
// without a flush asking for them.
TEST_F(LatestLineFileTest, LinesHandedRightAfterAReplacementAreWrittenUnasked) {
  files_.Open();
  Arrive("1\r");
  files_.WaitUntilEnded(1);
  Arrive("2\r");
  Arrive("3\r");
  ASSERT_TRUE(test_support::WaitFor([&] { return files_.Begun().back() == "3"; }));
  const auto begun = files_.Begun();
  files_.WaitUntilEnded(begun.size());
  EXPECT_LE(begun.size(), 3u);
  EXPECT_EQ(Output(), "3");
}

TEST_F(LatestLineFileTest, FlushWaitsForTheNewestLineNotJustTheOneUnderWay) {
  Arrive("a\r");
  files_.WaitUntilBegun(1);
  Arrive("b\r");
  // The second go-ahead comes only once "b" is under way: a Flush that
  // returned after "a" would find "a" in the file.
  std::thread releaser([this] {
    files_.Let(1);
    files_.WaitUntilBegun(2);
    files_.Let(1);
  });
  path_->Flush();
  EXPECT_EQ(Output(), "b");
  releaser.join();
}

TEST_F(LatestLineFileTest, FlushWithNothingHandedReturnsAtOnce) {
  Arrive("no line yet");
  path_->Flush();
  EXPECT_TRUE(files_.Begun().empty());
}

TEST_F(LatestLineFileTest, EndingThePathWritesTheLineStillWaiting) {
  Arrive("a\r");
  files_.WaitUntilBegun(1);
  Arrive("b\r");
  files_.Open();
  path_.reset();
  EXPECT_EQ(files_.Begun(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Output(), "b");
}

// A refused replacement (a full disk, a reader holding the file) is tried
// again by itself, without a flush or a newer line to push it, until the
// line is in; the user hears once of the trouble and once of its end.
TEST_F(LatestLineFileTest, FailedReplacementIsTriedAgainUntilItLands) {
  files_.Open();
  files_.replace_failures = 3;
  Arrive("12.5 kg\r");
  ASSERT_TRUE(said_->WaitFor(2));
  EXPECT_EQ(Output(), "12.5 kg");
  EXPECT_EQ(files_.replace_count.load(), 4);
  EXPECT_EQ(said_->texts(), (std::vector<std::string>{kRefused, kWrittenAgain}));
  path_->Close();
  EXPECT_EQ(said_->texts().size(), 2u);
}

// A reader polling the file holds it again and again for a moment, and on
// Windows the move of a replacement is refused meanwhile. The tries follow
// RetryPause on a fake clock against a file system that refuses while such
// a reader holds the file (for `held` ms of every `period`, at every phase):
// a reading that stands 40 ms must land within them.
class PolledFileSystem : public FakeFileSystem {
 public:
  PolledFileSystem(FakeClock& clock, int period, int held, int phase)
      : clock_(clock), period_(period), held_(held), phase_(phase) {}
  Status ReplaceContent(const std::string& name, std::string_view bytes) override {
    if ((clock_.MonotonicMilliseconds() + phase_) % period_ < held_) {
      ++replace_count;
      return Error{"The process cannot access the file", 32};
    }
    return FakeFileSystem::ReplaceContent(name, bytes);
  }

 private:
  FakeClock& clock_;
  const int period_;
  const int held_;
  const int phase_;
};

TEST(LatestLineFile, RetriesOfARefusedReplacementLandWithinAReadingsTime) {
  constexpr int kReadingStands = 40;  // ms
  struct Reader {
    int period;
    int held;
  };
  for (const Reader reader : {Reader{2, 1}, Reader{3, 2}, Reader{4, 3}, Reader{5, 4}}) {
    for (int phase = 0; phase < reader.period; ++phase) {
      FakeClock clock;
      PolledFileSystem files(clock, reader.period, reader.held, phase);
      const std::int64_t handed = clock.MonotonicMilliseconds();
      int retry = 0;
      while (!files.ReplaceContent(kPath, "12.5 kg") &&
             clock.MonotonicMilliseconds() - handed < kReadingStands) {
        clock.Advance(LatestLineFile::RetryPause(++retry).count());
      }
      EXPECT_EQ(files.files[kPath].content, "12.5 kg")
          << "held " << reader.held << " ms of every " << reader.period << ", phase " << phase;
    }
  }
  // Then less and less often, for a full disk or a file held for long.
  std::chrono::milliseconds before{0};
  for (int retry = 1; retry < 40; ++retry) {
    const auto pause = LatestLineFile::RetryPause(retry);
    EXPECT_GE(pause, before) << retry;
    EXPECT_LE(pause, std::chrono::milliseconds(1000)) << retry;
    before = pause;
  }
  EXPECT_EQ(before, std::chrono::milliseconds(1000));
}

// While the file refuses, a newer line takes the place of the one waiting:
// once the file takes lines again, the newest goes in and the older never.
TEST(LatestLineFile, NewerLineHandedDuringAnOutageWins) {
  FakeFileSystem files;
  files.fail_replace = true;
  const auto said = std::make_shared<Said>();
  LatestLineFile file(files, kPath, Collect(said));
  file.Hand("12.5 kg");
  EXPECT_FALSE(file.Flush(kWait));
  file.Hand("13.75 kg");
  // Gives up only after a try made after it began: the older line is out of
  // the writer's hands by then.
  EXPECT_FALSE(file.Flush(kWait));
  files.fail_replace = false;
  ASSERT_TRUE(said->WaitFor(2));
  EXPECT_TRUE(file.Flush(kWait));
  EXPECT_EQ(files.files.at(kPath).content, "13.75 kg");
  EXPECT_EQ(files.files.at(kPath).write_sizes, std::vector<std::size_t>{8});
  EXPECT_EQ(said->texts(), (std::vector<std::string>{kRefused, kWrittenAgain}));
}

// At the end, a file that still refuses costs no more than the wait, and the
// user hears once that the newest line is not in it, however often the end
// is asked for.
TEST(LatestLineFile, EndingWhileTheFileRefusesSaysSoOnce) {
  FakeFileSystem files;
  files.fail_replace = true;
  const auto said = std::make_shared<Said>();
  {
    LatestLineFile file(files, kPath, Collect(said));
    file.Hand("12.5 kg");
    file.FlushForEnding();
    file.FlushForEnding();
  }  // and the destructor ends it once more
  // The file's thread, let go still trying, holds the reporter: once that is
  // gone, so is the thread, and the fake can go.
  ASSERT_TRUE(test_support::WaitFor([&] { return said.use_count() == 1; }));
  EXPECT_EQ(said->texts(), (std::vector<std::string>{
                               kRefused,
                               "The newest line could not be written to the latest-line file "
                               "/app/out.txt (" +
                                   std::string(FakeFileSystem::kReplaceFailure) + ")"}));
  EXPECT_EQ(files.files.count(kPath), 0u);
}

// What the writer writes is a copy taken when the line was handed; a
// replacement that throws counts as refused, and the line after it lands.
TEST(LatestLineFile, WritesACopyAndSurvivesAThrowingReplacement) {
  class ThrowingFileSystem : public FakeFileSystem {
   public:
    Status ReplaceContent(const std::string& name, std::string_view bytes) override {
      if (bytes == "bad") throw std::runtime_error("disk gone");
      return FakeFileSystem::ReplaceContent(name, bytes);
    }
  } files;
  const auto said = std::make_shared<Said>();
  LatestLineFile file(files, kPath, Collect(said));
  file.Hand("bad");
  EXPECT_FALSE(file.Flush(kWait));
  std::string text = "good";
  file.Hand(text);
  text = "changed";
  EXPECT_TRUE(file.Flush(kWait));
  EXPECT_EQ(files.files.at(kPath).content, "good");
  EXPECT_EQ(files.files.at(kPath).write_sizes, std::vector<std::size_t>{4});  // "good" once
  ASSERT_TRUE(said->WaitFor(2));
  EXPECT_EQ(said->texts(),
            (std::vector<std::string>{"Cannot replace the latest-line file /app/out.txt (disk "
                                      "gone); the newest line is tried again until it is written",
                                      kWrittenAgain}));
}

// On the caller's thread: each line is in the file when Hand returns; a
// refused one waits for the next line or flush, the newest winning, and the
// outage is said once each way, all before the call that saw it returns.
TEST(LatestLineFile, OnTheCallersThreadEachLineLandsBeforeHandReturns) {
  FakeFileSystem files;
  const auto said = std::make_shared<Said>();
  LatestLineFile file(files, kPath, Collect(said), LatestLineFile::Writer::kCallersThread);
  file.Hand("12.5 kg");
  EXPECT_EQ(files.files.at(kPath).content, "12.5 kg");
  files.fail_replace = true;
  file.Hand("13.75 kg");
  EXPECT_EQ(said->texts(), std::vector<std::string>{kRefused});
  file.Hand("14 kg");
  EXPECT_FALSE(file.Flush(kWait));
  files.fail_replace = false;
  EXPECT_TRUE(file.Flush(kWait));
  EXPECT_EQ(files.files.at(kPath).content, "14 kg");
  EXPECT_EQ(said->texts(), (std::vector<std::string>{kRefused, kWrittenAgain}));
}

}  // namespace
}  // namespace scrivlet
