#pragma once
// The capture log's content as the one-write-per-block rule defines it, built
// independently of the engine, for tests to hold the real log against.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/clock.h"
#include "capture/log_blocks.h"
#include "capture/timestamp_header.h"

namespace scrivlet::test_support {

// The log output in order, headers by the documented rule, with a header
// forced in front of the first arrival logged after dropped ones or after a
// lost port. One write per full block puts exactly the whole blocks of it in
// the file, counted from the last flush.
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

  // The port was lost: the next arrival gets a header, due or not.
  void MarkGap() { next_stamp_.reset(); }

  // Everything so far was written out: the blocks start again from here.
  void Flush() { flushed_ = stream_.size(); }

  const std::string& stream() const { return stream_; }
  // What one write per full block has put in the file by now.
  std::string_view due() const {
    constexpr std::size_t kBlock = LogBlocks::kBlockSize;
    return std::string_view(stream_).substr(
        0, flushed_ + (stream_.size() - flushed_) / kBlock * kBlock);
  }
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::int32_t interval_;
  std::optional<std::int64_t> next_stamp_;
  std::int64_t count_ = 0;
  std::uint64_t dropped_ = 0;
  bool gap_ = false;
  std::string stream_;
  std::size_t flushed_ = 0;  // the stream's length at the last flush
  std::string header_;
};

}  // namespace scrivlet::test_support
