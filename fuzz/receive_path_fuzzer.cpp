// The receive path over random chunkings of every byte value, with the log's
// file failing and recovering on command, held against plain models: a string
// for the receive buffer, the newest cleaned line for the latest-line file,
// and the reference log (every logged arrival in order, under the header
// rule) for the capture log.
//
// The input is a configuration byte and then a list of steps:
//   00-BF  an arrival whose chunk is the next (byte & 3F) input bytes
//   C0-DF  wait for the latest-line writer and check both files
//   E0-EF  the clocks move on by the next byte times 1, 10, 100 or 1000 ms
//   F0-F7  an arrival of (next two bytes) copies of the byte after them
//   F8-FB  the log's next write fails after taking the next byte's count
//   FC     the disk is full after the next byte's count more bytes
//   FD     the disk has room again
//   FE     the latest-line file can no longer be replaced; FF: it can again

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_log.h"
#include "capture/receive_path.h"
#include "fuzz_check.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/reference_log.h"

namespace scrivlet {
namespace {

constexpr const char* kAppDir = "/app/";
constexpr const char* kLogPath = "/app/cap.log";
constexpr const char* kLatestPath = "/app/latest.txt";
// Enough to fill the log's backlog bound and go past it, little enough that
// one input stays quick.
constexpr std::size_t kByteBudget = LogTextFile::kUnwrittenLimit * 5 / 2;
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

// The receive buffer and the latest line, written down the plain way.
class LineModel {
 public:
  void Arrive(std::string_view chunk) {
    if (chunk.empty()) return;
    const std::size_t limit = ReceiveBuffer::kLimit;
    if (rx_.size() + chunk.size() > limit) {
      rx_.erase(0, std::min(rx_.size(), rx_.size() + chunk.size() - limit));
    }
    rx_ += chunk;
    const std::size_t last = rx_.rfind('\r');
    if (last == std::string::npos) return;
    const std::size_t previous = last == 0 ? std::string::npos : rx_.rfind('\r', last - 1);
    const std::size_t start = previous == std::string::npos ? 0 : previous + 1;
    std::string line;
    for (const char c : rx_.substr(start, last - start)) {
      if (c == '\n') continue;
      line += static_cast<unsigned char>(c) < 32 ? ' ' : c;
    }
    rx_.erase(0, last + 1);
    newest_ = std::move(line);
    handed_ = true;
  }

  // What the file holds once the writer has caught up, given whether
  // replacing it worked since the last time.
  void Settle(bool replacing_fails) {
    if (handed_ && !replacing_fails) file_ = newest_;
    handed_ = false;
  }

  const std::string& rx() const { return rx_; }
  const std::optional<std::string>& file() const { return file_; }

 private:
  std::string rx_;
  std::string newest_;
  bool handed_ = false;
  std::optional<std::string> file_;
};

// Each outage is told once when it starts and once when it ends.
class ReportWatch {
 public:
  void operator()(const LogReport& report) {
    if (report.event == LogEvent::kWriteFailed) {
      FUZZ_CHECK(!in_outage_);
      in_outage_ = true;
    } else if (report.event == LogEvent::kWritingAgain) {
      FUZZ_CHECK(in_outage_);
      in_outage_ = false;
    } else {
      FUZZ_CHECK(report.event == LogEvent::kCloseFailed);
    }
  }

 private:
  bool in_outage_ = false;
};

class Run {
 public:
  explicit Run(std::uint8_t config)
      : interval_(kIntervals[config & 7]), log_data_((config & 8) == 0), reference_(interval_) {
    state_.AppDir = kAppDir;
    state_.LogFileName = "cap.log";
    state_.OutputFileName = "latest.txt";
    state_.TimeStampInterval = interval_;
    state_.LogText.SetReporter([this](const LogReport& r) { reports_(r); });
    LogOpen(state_, log_data_, files_, DateTimeSeparators{});
    FUZZ_CHECK(state_.LogOpened == log_data_);
    if (log_data_) log_ = &files_.files.at(kLogPath);
  }

  void Arrive(std::string_view chunk) {
    const std::uint64_t dropped_before = state_.LogText.dropped_bytes();
    path_.Arrive(state_, chunk);
    lines_.Arrive(chunk);
    received_ += chunk.size();
    FUZZ_CHECK(state_.RxByteCount == static_cast<std::int64_t>(received_));
    FUZZ_CHECK(state_.RxText.view() == lines_.rx());
    if (!log_data_ || chunk.empty()) return;

    const bool logged = state_.LogText.dropped_bytes() == dropped_before;
    if (!logged) {
      // Dropping is only for a backlog that would outgrow its bound.
      FUZZ_CHECK(state_.LogText.dropped_bytes() - dropped_before == chunk.size());
      const std::size_t held = reference_.stream().size() - log_->content.size();
      FUZZ_CHECK(state_.LogText.unwritten() > 0);
      FUZZ_CHECK(held + chunk.size() + kHeaderRoom > LogTextFile::kUnwrittenLimit);
    }
    reference_.Arrive(chunk, clock_, logged);
  }

  void CheckFiles() {
    path_.Flush();
    lines_.Settle(files_.fail_replace);
    const auto latest = files_.files.find(kLatestPath);
    FUZZ_CHECK((latest != files_.files.end()) == lines_.file().has_value());
    if (lines_.file()) FUZZ_CHECK(latest->second.content == *lines_.file());
    if (!log_data_) {
      FUZZ_CHECK(files_.files.count(kLogPath) == 0);
      return;
    }
    // Nothing out of order, nothing cut out; all due blocks once the file
    // takes writes again.
    const std::string& log = log_->content;
    FUZZ_CHECK(std::string_view(reference_.stream()).substr(0, log.size()) == log);
    if (state_.LogText.unwritten() == 0) FUZZ_CHECK(log == reference_.due());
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
    LogClose(state_);
    if (!log_data_) return;
    FUZZ_CHECK(log_->closed);
    FUZZ_CHECK(log_->content == reference_.stream());
    FUZZ_CHECK(state_.LogText.dropped_bytes() == reference_.dropped());
  }

  std::size_t received() const { return received_; }

 private:
  static constexpr std::int32_t kIntervals[8] = {0, 0, 1, 10, 100, 1000, 60000, -5};

  test_support::FakeFileSystem files_;
  test_support::FakeClock clock_;
  std::int32_t interval_;
  bool log_data_;
  CaptureState state_;
  ReportWatch reports_;
  test_support::FakeFileSystem::File* log_ = nullptr;
  test_support::ReferenceLog reference_;
  LineModel lines_;
  std::size_t received_ = 0;
  // Last: its writer thread goes first, before what it writes into.
  ReceivePath path_{files_, clock_};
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
    } else if (step < 0xE0) {
      run.CheckFiles();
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
