#pragma once
// The capture log's content as the one-write-per-block rule defines it, built
// independently of the engine, for tests to hold the real log against.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/clock.h"
#include "capture/log_text_file.h"
#include "capture/timestamp_header.h"

namespace scrivlet::test_support {

// The log output in order, headers by the documented rule, with a header
// forced in front of the first arrival logged after dropped ones. One write
// per full block puts exactly the whole blocks of it in the file.
class ReferenceLog {
 public:
  explicit ReferenceLog(std::int32_t interval) : interval_(interval) {}

  void Arrive(std::string_view chunk, Clock& clock, bool logged) {
    bool header = false;
    if (interval_ > 0) {
      const std::int64_t now = clock.MonotonicMilliseconds();
      if (!next_stamp_ || *next_stamp_ <= now) {
        next_stamp_ = now + interval_;
        header = true;
      }
      header = header || gap_;
    }
    if (logged) {
      if (header) {
        FormatTimestampHeader(clock.LocalNow(), {}, count_, header_);
        stream_ += header_;
      }
      stream_ += chunk;
    } else {
      dropped_ += chunk.size();
    }
    gap_ = !logged;
    count_ += static_cast<std::int64_t>(chunk.size());
  }

  const std::string& stream() const { return stream_; }
  // What one write per full block has put in the file by now.
  std::string due() const {
    constexpr std::size_t kBlock = LogTextFile::kBlockSize;
    return stream_.substr(0, stream_.size() / kBlock * kBlock);
  }
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::int32_t interval_;
  std::optional<std::int64_t> next_stamp_;
  std::int64_t count_ = 0;
  std::uint64_t dropped_ = 0;
  bool gap_ = false;
  std::string stream_;
  std::string header_;
};

}  // namespace scrivlet::test_support
