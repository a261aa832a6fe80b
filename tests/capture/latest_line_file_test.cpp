// The latest-line file written off the capture path: which lines reach the
// file, in which order, while the writer's thread is busy or idle.

#include "capture/latest_line_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/receive_path.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"

namespace scrivlet {
namespace {

using test_support::FakeClock;
using test_support::FakeFileSystem;

// Each replacement waits for the test's go-ahead, so a test knows which line
// the writer is busy with while more lines arrive.
class GatedFileSystem : public FakeFileSystem {
 public:
  bool ReplaceContent(const std::string& name, std::string_view bytes) override {
    std::unique_lock lock(mutex_);
    begun_.emplace_back(bytes);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_ || permits_ > 0; });
    if (!open_) --permits_;
    const bool replaced = FakeFileSystem::ReplaceContent(name, bytes);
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

class LatestLineWriterTest : public ::testing::Test {
 protected:
  LatestLineWriterTest() {
    state_.AppDir = "/app/";
    state_.OutputFileName = "out.txt";
  }

  void Arrive(std::string_view chunk) { path_->Arrive(state_, chunk); }
  std::string Output() const { return files_.files.at("/app/out.txt").content; }

  GatedFileSystem files_;
  FakeClock clock_;
  CaptureState state_;
  std::unique_ptr<ReceivePath> path_ = std::make_unique<ReceivePath>(files_, clock_);
};

// Arrivals never wait for the disk: while one replacement is under way the
// lines behind it collapse into the newest, which is written next.
TEST_F(LatestLineWriterTest, LinesArrivingDuringAReplacementCostOneMore) {
  Arrive("1\r");
  files_.WaitUntilBegun(1);
  Arrive("2\r");
  Arrive("3\r4");
  Arrive("\r5");
  files_.Open();
  path_->Flush();
  EXPECT_EQ(files_.Begun(), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(Output(), "4");
  EXPECT_EQ(state_.RxText.view(), "5");
}

// Lines that come slower than a replacement takes are all written.
TEST_F(LatestLineWriterTest, LinesSlowerThanAReplacementAllReachTheFile) {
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
TEST_F(LatestLineWriterTest, FileNeverGoesBackAndEndsWithTheNewestLine) {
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

TEST_F(LatestLineWriterTest, FlushWaitsForTheNewestLineNotJustTheOneUnderWay) {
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

TEST_F(LatestLineWriterTest, FlushWithNothingHandedReturnsAtOnce) {
  Arrive("no line yet");
  path_->Flush();
  EXPECT_TRUE(files_.Begun().empty());
}

TEST_F(LatestLineWriterTest, EndingThePathWritesTheLineStillWaiting) {
  Arrive("a\r");
  files_.WaitUntilBegun(1);
  Arrive("b\r");
  files_.Open();
  path_.reset();
  EXPECT_EQ(files_.Begun(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Output(), "b");
}

TEST_F(LatestLineWriterTest, FailedReplacementIsDroppedAndTheNextLineTried) {
  files_.Open();
  files_.fail_replace = true;
  Arrive("lost\r");
  path_->Flush();
  files_.fail_replace = false;
  Arrive("kept\r");
  path_->Flush();
  EXPECT_EQ(files_.replace_count, 2);  // the failed line is not tried again
  EXPECT_EQ(Output(), "kept");
}

// What the writer writes is a copy taken when the line was handed; a
// replacement that throws loses its own line and nothing more.
TEST(LatestLineWriter, WritesACopyAndSurvivesAThrowingReplacement) {
  std::vector<std::string> written;
  {
    LatestLineWriter writer([&written](const LatestLine& line) {
      if (line.text == "bad") throw std::runtime_error("disk gone");
      written.push_back(line.directory + line.name + "=" + line.text);
    });
    writer.Hand("/d/", "f", "bad");
    writer.Flush();
    std::string text = "good";
    writer.Hand("/d/", "f", text);
    text = "changed";
    writer.Flush();
  }
  EXPECT_EQ(written, (std::vector<std::string>{"/d/f=good"}));
}

}  // namespace
}  // namespace scrivlet
