// The receive path over random chunkings of every byte value, under each
// line-end rule, with the log's file failing and recovering on command and
// the latest-line file refusing replacements for a while, held against plain
// models: the reference lines for the receive buffer, the newest cleaned line
// (landing once replacing works) for the latest-line file, and the reference
// log (every logged arrival in order, under the header rule) for the log.
//
// With a split, the log is the parts, joined in the order they were begun
// (removed ones too): the wall clock jumps back and forth, parts fail to
// open, the disk fills at a boundary, and the parts joined still hold the
// stream. Everything runs on the in-memory file system, the target's own
// clock and one thread, so that an input costs microseconds, not a writer
// thread and a look at the disk.
//
// The input is a configuration byte (bits 0-2 the header interval, bit 3 no
// log, bits 4-5 the line-end rule, bits 6-7 the split: none, daily, hourly,
// by size), with a split one more (bits 0-1 LogKeep, 0 to 3; bits 2-5 the
// size, 64 bytes to 1 KiB), and then a list of steps:
//   00-BF  an arrival whose chunk is the next (byte & 3F) input bytes
//   C0-CF  flush: wait for both files and check them
//   D0-DF  the port is lost and comes back
//   E0-E3  both clocks move on by the next byte times 1, 10, 100 or 1000 ms
//   E4-E7  the wall clock goes back by as much (time itself goes on by none)
//   E8-EB  the wall clock goes on by as many minutes; EC-EF: back by as many
//   F0-F7  an arrival of (next two bytes, up to the byte budget) copies of the
//          byte after them
//   F8-F9  the log's next write fails after taking the next byte's count
//   FA     no part of the log can be opened; FB: they can again
//   FC     the disk is full after the next byte's count more bytes
//   FD     the disk has room again
//   FE     the latest-line file can no longer be replaced; FF: it can again

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/receiver.h"
#include "fuzz_check.h"
#include "support/fake_file_system.h"
#include "support/reference_lines.h"
#include "support/reference_log.h"

namespace scrivlet {
namespace {

constexpr const char* kLogPath = "/app/cap.log";
constexpr const char* kLatestPath = "/app/latest.txt";
// The log's backlog bound: a few blocks, not the mebibyte of a run, so that
// an input reaches it and goes past it in a few kilobytes.
constexpr std::size_t kUnwrittenLimit = 1024;
// Enough to fill the bound and go past it, little enough that one input
// stays quick.
constexpr std::size_t kByteBudget = kUnwrittenLimit * 5 / 2;
// More than any header adds to an arrival.
constexpr std::size_t kHeaderRoom = 64;

// The target's own clock. Wall time is milliseconds since 1970 read as local
// time (no zone: a jump is a jump), free to go back; monotonic time only goes
// on.
class FuzzClock final : public Clock {
 public:
  // 2026-10-25 02:59:50: the autumn change is at hand.
  static constexpr std::int64_t kStart = 1'793'069'990'000;
  // 9999-12-31 23:59:59.999: a four-digit year at most.
  static constexpr std::int64_t kLast = 253'402'300'799'999;

  DateTime LocalNow() override {
    const std::int64_t days = wall_ / 86'400'000;
    const std::int64_t in_day = wall_ % 86'400'000;
    // Days to a civil date (proleptic Gregorian), from 1970-01-01.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = z / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int>(year),
            static_cast<int>(month),
            static_cast<int>(doy - (153 * mp + 2) / 5 + 1),
            static_cast<int>(in_day / 3'600'000),
            static_cast<int>(in_day / 60'000 % 60),
            static_cast<int>(in_day / 1000 % 60),
            static_cast<int>(in_day % 1000)};
  }
  std::int64_t MonotonicMilliseconds() override { return monotonic_; }

  void Advance(std::int64_t ms) {
    monotonic_ += ms;
    Step(ms);
  }
  // The wall clock alone, either way.
  void Step(std::int64_t ms) { wall_ = std::clamp<std::int64_t>(wall_ + ms, 0, kLast); }

 private:
  std::int64_t wall_ = kStart;
  std::int64_t monotonic_ = 1'000'000;
};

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
// of its file is told once. Everything runs on the target's one thread.
class ReportWatch {
 public:
  void operator()(const LogReport& report) {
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
        // Bytes given up at the close end the outage they belonged to.
        if (report.text.starts_with("The last ")) log_outage_ = false;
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
  int endings_said() const { return endings_said_; }

 private:
  bool log_outage_ = false;
  bool latest_outage_ = false;
  int endings_said_ = 0;
};

class Run {
 public:
  Run(std::uint8_t config, LogSplit split)
      : interval_(kIntervals[config & 7]),
        log_data_((config & 8) == 0),
        split_keep_(split.kind == LogSplit::Kind::kNone ? 0 : split.keep),
        reference_(interval_),
        lines_(kLineEnds[(config >> 4) & 3]) {
    path_.emplace(files_, clock_, [watch = watch_](const LogReport& r) { (*watch)(r); });
    CaptureSetup setup;
    setup.LogData = log_data_;
    setup.LogFile = kLogPath;
    setup.LogTimeStamps = interval_;
    setup.OutputFile = kLatestPath;
    setup.LineEnd = kLineEnds[(config >> 4) & 3];
    setup.LogSplit = split;
    ReceiveOptions options;
    options.latest_line_on_callers_thread = true;
    options.log_unwritten_limit = kUnwrittenLimit;
    path_->Start(setup, DateTimeSeparators{}, options);
    FUZZ_CHECK(path_->log_open() == log_data_);
  }

  void Arrive(std::string_view chunk) {
    const std::uint64_t dropped_before = blocks().dropped_bytes();
    const int opens_before = files_.log_opens;
    const int closes_before = files_.log_closes;
    path_->Arrive(chunk);
    // A part left for the next one was written out whole, as at a flush;
    // a part begun starts with a header. At most one of each per arrival.
    FUZZ_CHECK(files_.log_closes - closes_before <= 1 && files_.log_opens - opens_before <= 1);
    if (files_.log_closes != closes_before) reference_.Flush();
    if (files_.log_opens != opens_before) reference_.MarkGap();
    if (const auto line = lines_.Arrive(chunk)) latest_.Hand(test_support::Cleaned(*line));
    received_ += chunk.size();
    FUZZ_CHECK(path_->bytes_received() == static_cast<std::int64_t>(received_));
    FUZZ_CHECK(path_->receive_buffer().view() == lines_.rx());
    if (!log_data_ || chunk.empty()) return;

    const bool logged = blocks().dropped_bytes() == dropped_before;
    if (!logged) {
      // Dropping is only for a backlog that would outgrow its bound.
      FUZZ_CHECK(blocks().dropped_bytes() - dropped_before == chunk.size());
      const std::size_t held = reference_.stream().size() - files_.log_bytes;
      FUZZ_CHECK(blocks().unwritten() > 0);
      FUZZ_CHECK(held + chunk.size() + kHeaderRoom > kUnwrittenLimit);
    }
    reference_.Arrive(chunk, clock_, logged);
    // Whole blocks only, counted from the last flush, unless the file
    // refused some (their order is checked with the files).
    if (blocks().unwritten() == 0) FUZZ_CHECK(files_.log_bytes == reference_.due().size());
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
      FUZZ_CHECK(files_.files.size() == (latest_.file() ? 1u : 0u));
      return;
    }
    // Nothing out of order, nothing cut out; all of it once the file takes
    // writes again.
    const std::string log = JoinedParts();
    FUZZ_CHECK(std::string_view(reference_.stream()).substr(0, log.size()) == log);
    if (blocks().unwritten() == 0) FUZZ_CHECK(log == reference_.stream());
  }

  void FailNextWrite(std::size_t keep) {
    files_.fail_log_write_number = files_.log_writes + 1;
    files_.failing_keeps = keep;
  }
  void FillDisk(std::size_t room) { files_.disk_room = room; }
  void FreeDisk() { files_.disk_room.reset(); }
  void FailOpening(bool fail) { files_.fail_open_log = fail; }
  void FailReplacing(bool fail) {
    CheckFiles();  // lines handed so far meet the old setting
    files_.fail_replace = fail;
  }
  void Advance(std::int64_t ms) { clock_.Advance(ms); }
  void StepWallClock(std::int64_t ms) { clock_.Step(ms); }

  void Finish() {
    CheckFiles();
    files_.fail_log_write_number = 0;
    FreeDisk();
    FailOpening(false);
    path_->Close();
    // Said once when the newest line is still out of its file, else never.
    FUZZ_CHECK(watch_->endings_said() == (files_.fail_replace && latest_.pending() ? 1 : 0));
    if (!log_data_) return;
    for (const auto& [name, file] : files_.files) FUZZ_CHECK(name == kLatestPath || file.closed);
    FUZZ_CHECK(JoinedParts() == reference_.stream());
    FUZZ_CHECK(blocks().dropped_bytes() == reference_.dropped());
    CheckKept();
  }

  std::size_t received() const { return received_; }

 private:
  static constexpr std::int32_t kIntervals[8] = {0, 0, 1, 10, 100, 1000, 60000, -5};
  static constexpr LineEnd kLineEnds[4] = {LineEnd::kCR, LineEnd::kLF, LineEnd::kAny,
                                           LineEnd::kAny};

  const LogBlocks& blocks() const { return path_->log().blocks(); }

  // Every part, the removed ones too, joined in the order they were begun.
  std::string JoinedParts() const {
    std::vector<std::pair<std::int64_t, const test_support::FakeFileSystem::File*>> parts;
    for (const auto& [name, file] : files_.files) {
      if (name != kLatestPath) parts.emplace_back(file.created, &file);
    }
    for (const auto& [name, file] : files_.removed) parts.emplace_back(file.created, &file);
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (const auto& [created, file] : parts) joined += file->content;
    return joined;
  }

  // LogKeep: exactly that many parts left (or fewer, when fewer were begun),
  // and none removed that was begun after one left.
  void CheckKept() const {
    const std::size_t parts = files_.files.size() - files_.files.count(kLatestPath);
    if (split_keep_ <= 0) {
      FUZZ_CHECK(files_.removed.empty());
      return;
    }
    FUZZ_CHECK(parts == std::min<std::size_t>(static_cast<std::size_t>(split_keep_),
                                              parts + files_.removed.size()));
    for (const auto& [gone, removed] : files_.removed) {
      for (const auto& [name, file] : files_.files) {
        FUZZ_CHECK(name == kLatestPath || removed.created < file.created);
      }
    }
  }

  test_support::FakeFileSystem files_;
  FuzzClock clock_;
  std::int32_t interval_;
  bool log_data_;
  std::int32_t split_keep_ = 0;
  std::shared_ptr<ReportWatch> watch_ = std::make_shared<ReportWatch>();
  test_support::ReferenceLog reference_;
  test_support::ReferenceLines lines_;
  LatestModel latest_;
  std::size_t received_ = 0;
  std::optional<Receiver> path_;
};

}  // namespace
}  // namespace scrivlet

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scrivlet;
  Input in(data, size);
  const std::uint8_t config = in.Byte();
  LogSplit split;
  static constexpr LogSplit::Kind kKinds[4] = {LogSplit::Kind::kNone, LogSplit::Kind::kDaily,
                                               LogSplit::Kind::kHourly, LogSplit::Kind::kSize};
  split.kind = kKinds[config >> 6];
  if (split.kind != LogSplit::Kind::kNone) {
    const std::uint8_t more = in.Byte();
    split.keep = more & 3;
    split.size = 64 * (1 + ((more >> 2) & 15));
  }
  Run run(config, split);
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
      const std::int64_t ms = in.Byte() * kScale[step & 3];
      switch ((step >> 2) & 3) {
        case 0:
          run.Advance(ms);
          break;
        case 1:
          run.StepWallClock(-ms);
          break;
        case 2:
          run.StepWallClock(ms * 60'000);
          break;
        default:
          run.StepWallClock(-ms * 60'000);
          break;
      }
    } else if (step < 0xF8) {
      const std::size_t count = (std::size_t{in.Byte()} << 8 | in.Byte()) % (kByteBudget + 1);
      fill.assign(count, static_cast<char>(in.Byte()));
      run.Arrive(fill);
    } else if (step < 0xFA) {
      run.FailNextWrite(in.Byte());
    } else if (step < 0xFC) {
      run.FailOpening(step == 0xFA);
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
