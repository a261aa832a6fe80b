// The receive path over random chunkings of every byte value, under each
// line-end rule, with the log's file failing and recovering on command and
// the latest-line file refusing replacements for a while, held against plain
// models: the reference lines for the receive buffer, the newest cleaned line
// (landing once replacing works) for the latest-line file, and the reference
// log (every logged arrival in order, under the header rule) for the log.
//
// The input is a configuration byte (bits 0-2 the header interval, bit 3 no
// log, bits 4-5 the line-end rule) and then a list of steps:
//   00-BF  an arrival whose chunk is the next (byte & 3F) input bytes
//   C0-CF  flush: wait for both files and check them
//   D0-DF  the port is lost and comes back
//   E0-EF  the clocks move on by the next byte times 1, 10, 100 or 1000 ms
//   F0-F7  an arrival of (next two bytes) copies of the byte after them
//   F8-FB  the log's next write fails after taking the next byte's count
//   FC     the disk is full after the next byte's count more bytes
//   FD     the disk has room again
//   FE     the latest-line file can no longer be replaced; FF: it can again

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "capture/receive_path.h"
#include "fuzz_check.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/reference_lines.h"
#include "support/reference_log.h"

namespace scrivlet {
namespace {

constexpr const char* kLogPath = "/app/cap.log";
constexpr const char* kLatestPath = "/app/latest.txt";
// Enough to fill the log's backlog bound and go past it, little enough that
// one input stays quick.
constexpr std::size_t kByteBudget = LogBlocks::kUnwrittenLimit * 5 / 2;
// More than any header adds to an arrival.
constexpr std::size_t kHeaderRoom = 64;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return empty() ? 0 : data_[pos_++]; }
  std::string_view Bytes(std::size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    const std::string_view out(reinterpret_cast<const char*>(data_) + pos_, n);
    pos_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The latest-line file under the retry rule: the newest line handed goes in
// as soon as replacing works, however long it had to wait.
class LatestModel {
 public:
  void Hand(std::string line) {
    newest_ = std::move(line);
    pending_ = true;
  }
  // What the file holds once the writer has caught up, given whether
  // replacing works now.
  void Settle(bool replacing_fails) {
    if (pending_ && !replacing_fails) {
      file_ = newest_;
      pending_ = false;
    }
  }
  bool pending() const { return pending_; }
  const std::optional<std::string>& file() const { return file_; }

 private:
  std::string newest_;
  bool pending_ = false;
  std::optional<std::string> file_;
};

// Each outage, of the log or of the latest-line file, is told once when it
// starts and once when it ends; an ending that leaves the newest line out
// of its file is told once. The latest-line file's reports come from its
// own thread.
class ReportWatch {
 public:
  void operator()(const LogReport& report) {
    std::lock_guard lock(mutex_);
    switch (report.event) {
      case LogEvent::kWriteFailed:
        FUZZ_CHECK(!log_outage_);
        log_outage_ = true;
        break;
      case LogEvent::kWritingAgain:
        FUZZ_CHECK(log_outage_);
        log_outage_ = false;
        break;
      case LogEvent::kCloseFailed:
        break;
      case LogEvent::kLatestLine:
        if (report.text.starts_with("Cannot replace the latest-line file ")) {
          FUZZ_CHECK(!latest_outage_);
          latest_outage_ = true;
        } else if (report.text.starts_with("The latest-line file ")) {
          FUZZ_CHECK(latest_outage_);
          latest_outage_ = false;
        } else {
          FUZZ_CHECK(report.text.starts_with("The newest line could not be written"));
          ++endings_said_;
        }
        break;
      default:
        FUZZ_CHECK(false);
    }
  }
  int endings_said() {
    std::lock_guard lock(mutex_);
    return endings_said_;
  }

 private:
  std::mutex mutex_;
  bool log_outage_ = false;
  bool latest_outage_ = false;
  int endings_said_ = 0;
};

class Run {
 public:
  explicit Run(std::uint8_t config)
      : interval_(kIntervals[config & 7]),
        log_data_((config & 8) == 0),
        reference_(interval_),
        lines_(kLineEnds[(config >> 4) & 3]) {
    path_.emplace(files_, clock_, [watch = watch_](const LogReport& r) { (*watch)(r); });
    CaptureSetup setup;
    setup.LogData = log_data_;
    setup.LogFile = kLogPath;
    setup.LogTimeStamps = interval_;
    setup.OutputFile = kLatestPath;
    setup.LineEnd = kLineEnds[(config >> 4) & 3];
    path_->Start(setup, DateTimeSeparators{});
    FUZZ_CHECK(path_->log_open() == log_data_);
    if (log_data_) log_ = &files_.files.at(kLogPath);
  }

  ~Run() {
    path_.reset();
    // The latest-line file's thread is let go still trying when the file
    // refuses; it holds the reporter, so once that is its own the thread is
    // gone, and the fake file system may go.
    while (watch_.use_count() > 1) std::this_thread::yield();
  }

  void Arrive(std::string_view chunk) {
    const std::uint64_t dropped_before = blocks().dropped_bytes();
    path_->Arrive(chunk);
    if (const auto line = lines_.Arrive(chunk)) latest_.Hand(test_support::Cleaned(*line));
    received_ += chunk.size();
    FUZZ_CHECK(path_->bytes_received() == static_cast<std::int64_t>(received_));
    FUZZ_CHECK(path_->receive_buffer().view() == lines_.rx());
    if (!log_data_ || chunk.empty()) return;

    const bool logged = blocks().dropped_bytes() == dropped_before;
    if (!logged) {
      // Dropping is only for a backlog that would outgrow its bound.
      FUZZ_CHECK(blocks().dropped_bytes() - dropped_before == chunk.size());
      const std::size_t held = reference_.stream().size() - log_->content.size();
      FUZZ_CHECK(blocks().unwritten() > 0);
      FUZZ_CHECK(held + chunk.size() + kHeaderRoom > LogBlocks::kUnwrittenLimit);
    }
    reference_.Arrive(chunk, clock_, logged);
    // Whole blocks only, counted from the last flush, unless the file
    // refused some (their order is checked with the files).
    if (blocks().unwritten() == 0) FUZZ_CHECK(log_->content.size() == reference_.due().size());
  }

  void MarkGap() {
    path_->MarkGap();
    lines_.MarkGap();
    reference_.MarkGap();
    FUZZ_CHECK(path_->receive_buffer().empty());
  }

  void CheckFiles() {
    path_->Flush();
    reference_.Flush();
    latest_.Settle(files_.fail_replace);
    const auto latest = files_.files.find(kLatestPath);
    FUZZ_CHECK((latest != files_.files.end()) == latest_.file().has_value());
    if (latest_.file()) FUZZ_CHECK(latest->second.content == *latest_.file());
    if (!log_data_) {
      FUZZ_CHECK(files_.files.count(kLogPath) == 0);
      return;
    }
    // Nothing out of order, nothing cut out; all of it once the file takes
    // writes again.
    const std::string& log = log_->content;
    FUZZ_CHECK(std::string_view(reference_.stream()).substr(0, log.size()) == log);
    if (blocks().unwritten() == 0) FUZZ_CHECK(log == reference_.stream());
  }

  void FailNextWrite(std::size_t keep) {
    files_.fail_log_write_number = files_.log_writes + 1;
    files_.failing_keeps = keep;
  }
  void FillDisk(std::size_t room) {
    if (log_data_) files_.log_capacity = log_->content.size() + room;
  }
  void FreeDisk() { files_.log_capacity.reset(); }
  void FailReplacing(bool fail) {
    CheckFiles();  // lines handed so far meet the old setting
    files_.fail_replace = fail;
  }
  void Advance(std::int64_t ms) { clock_.Advance(ms); }

  void Finish() {
    CheckFiles();
    files_.fail_log_write_number = 0;
    FreeDisk();
    path_->Close();
    // Said once when the newest line is still out of its file, else never.
    FUZZ_CHECK(watch_->endings_said() == (files_.fail_replace && latest_.pending() ? 1 : 0));
    if (!log_data_) return;
    FUZZ_CHECK(log_->closed);
    FUZZ_CHECK(log_->content == reference_.stream());
    FUZZ_CHECK(blocks().dropped_bytes() == reference_.dropped());
  }

  std::size_t received() const { return received_; }

 private:
  static constexpr std::int32_t kIntervals[8] = {0, 0, 1, 10, 100, 1000, 60000, -5};
  static constexpr LineEnd kLineEnds[4] = {LineEnd::kCR, LineEnd::kLF, LineEnd::kAny,
                                           LineEnd::kAny};

  const LogBlocks& blocks() const { return path_->log().blocks(); }

  test_support::FakeFileSystem files_;
  test_support::FakeClock clock_;
  std::int32_t interval_;
  bool log_data_;
  std::shared_ptr<ReportWatch> watch_ = std::make_shared<ReportWatch>();
  test_support::FakeFileSystem::File* log_ = nullptr;
  test_support::ReferenceLog reference_;
  test_support::ReferenceLines lines_;
  LatestModel latest_;
  std::size_t received_ = 0;
  std::optional<ReceivePath> path_;
};

}  // namespace
}  // namespace scrivlet

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scrivlet;
  Input in(data, size);
  Run run(in.Byte());
  std::string fill;
  while (!in.empty() && run.received() < kByteBudget) {
    const std::uint8_t step = in.Byte();
    if (step < 0xC0) {
      run.Arrive(in.Bytes(step & 0x3F));
    } else if (step < 0xD0) {
      run.CheckFiles();
    } else if (step < 0xE0) {
      run.MarkGap();
    } else if (step < 0xF0) {
      static constexpr std::int64_t kScale[4] = {1, 10, 100, 1000};
      run.Advance(in.Byte() * kScale[step & 3]);
    } else if (step < 0xF8) {
      const std::size_t count = std::size_t{in.Byte()} << 8 | in.Byte();
      fill.assign(count, static_cast<char>(in.Byte()));
      run.Arrive(fill);
    } else if (step < 0xFC) {
      run.FailNextWrite(in.Byte());
    } else if (step == 0xFC) {
      run.FillDisk(in.Byte());
    } else if (step == 0xFD) {
      run.FreeDisk();
    } else {
      run.FailReplacing(step == 0xFE);
    }
  }
  run.Finish();
  return 0;
}
