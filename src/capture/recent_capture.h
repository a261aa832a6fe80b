#pragma once
// What the status window shows of the capture: the newest lines as they
// arrived, and the readings in them over the last minutes. Fed with every
// cleaned line while a window looks at it, and read by that window on a
// timer, both on the main thread. Its memory is bounded whatever the line
// rate: a fixed ring of lines (each cut to a length) and one bucket per
// second of the window.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/clock.h"
#include "capture/reading.h"

namespace scrivlet {

class RecentCapture {
 public:
  static constexpr std::size_t kLines = 20;
  // A longer line is kept up to here: a window shows no more of it.
  static constexpr std::size_t kMaxLineLength = 512;
  static constexpr std::int64_t kWindowMilliseconds = 10 * 60 * 1000;
  static constexpr std::int64_t kBucketMilliseconds = 1000;
  static constexpr std::size_t kBuckets = kWindowMilliseconds / kBucketMilliseconds;

  struct Line {
    DateTime at;       // wall-clock time of its arrival
    std::string text;  // cleaned, cut at kMaxLineLength
  };
  // The readings of one second: where the plot draws a bar from min to max.
  struct Bucket {
    std::int64_t start = 0;  // monotonic milliseconds
    double min = 0;
    double max = 0;
    double last = 0;
    double sum = 0;
    std::int64_t count = 0;
  };
  struct Stats {
    double min = 0;
    double max = 0;
    double mean = 0;
    std::int64_t count = 0;
  };

  RecentCapture(Clock& clock, ReadingRule rule) : clock_(clock), rule_(std::move(rule)) {}

  // One cleaned line as it arrived. A line without a reading leaves the
  // readings alone.
  void Arrive(std::string_view line);

  // The kept lines, oldest first.
  std::vector<Line> Lines() const;
  // The buckets of the last kWindowMilliseconds before `now` that hold a
  // reading, oldest first.
  std::vector<Bucket> Series(std::int64_t now) const;
  // Over the same window; none without a reading in it.
  std::optional<Stats> WindowStats(std::int64_t now) const;
  // The newest reading, however old.
  const std::optional<Reading>& newest() const { return newest_; }
  std::int64_t newest_at() const { return newest_at_; }

  // Bytes per second over the last few seconds, from the running count of
  // bytes received, sampled whenever the window looks.
  double ByteRate(std::int64_t bytes_received, std::int64_t now);

 private:
  Clock& clock_;
  ReadingRule rule_;
  std::array<Line, kLines> lines_{};
  std::size_t next_line_ = 0;
  std::size_t line_count_ = 0;
  std::array<Bucket, kBuckets> buckets_{};
  std::optional<Reading> newest_;
  std::int64_t newest_at_ = 0;

  struct ByteSample {
    std::int64_t at = 0;
    std::int64_t bytes = 0;
  };
  static constexpr std::size_t kByteSamples = 32;
  std::array<ByteSample, kByteSamples> byte_samples_{};
  std::size_t byte_sample_count_ = 0;
  std::size_t next_byte_sample_ = 0;
};

}  // namespace scrivlet
