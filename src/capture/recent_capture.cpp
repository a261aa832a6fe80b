/*
 * Keeps what the status window shows: a ring of the newest lines, one bucket of readings per
 * monotonic second over ten minutes, and a small ring of byte-count samples. Arrive stores each
 * line and, when the rule finds a reading, folds it into its second's bucket; Series and
 * WindowStats read those buckets back against a given now, and ByteRate adds one sample per call.
 */
#include "capture/recent_capture.h"

#include <algorithm>

namespace scrivlet {

void RecentCapture::Arrive(std::string_view line) {
  Line& kept = lines_[next_line_];
  kept.at = clock_.LocalNow();
  kept.text.assign(line.substr(0, kMaxLineLength));
  // Slots are overwritten oldest first; the count stops at kLines, so Lines knows how many slots
  // hold real lines.
  next_line_ = (next_line_ + 1) % kLines;
  line_count_ = std::min(line_count_ + 1, kLines);

  std::optional<Reading> reading = rule_.Read(line);
  if (!reading) return;
  const std::int64_t now = clock_.MonotonicMilliseconds();
  // The monotonic clock counts from a start of its own, never below zero.
  const std::int64_t second = now / kBucketMilliseconds;
  const std::int64_t start = second * kBucketMilliseconds;
  // The slot is the second modulo 600: second 605 (now 605432) reuses slot 5, and the start check
  // below resets whatever second 5 left there.
  Bucket& bucket = buckets_[static_cast<std::size_t>(second) % kBuckets];
  const double value = reading->value;
  if (bucket.count == 0 || bucket.start != start) {
    bucket = Bucket{start, value, value, value, value, 1};
  } else {
    bucket.min = std::min(bucket.min, value);
    bucket.max = std::max(bucket.max, value);
    bucket.last = value;
    bucket.sum += value;
    ++bucket.count;
  }
  newest_ = std::move(reading);
  newest_at_ = now;
}

std::vector<RecentCapture::Line> RecentCapture::Lines() const {
  std::vector<Line> lines;
  lines.reserve(line_count_);
  // The oldest kept line: with 20 kept and next_line_ 3 it is slot 3; with 5 kept and next_line_ 5
  // it is slot 0.
  const std::size_t first = (next_line_ + kLines - line_count_) % kLines;
  for (std::size_t i = 0; i < line_count_; ++i) lines.push_back(lines_[(first + i) % kLines]);
  return lines;
}

std::vector<RecentCapture::Bucket> RecentCapture::Series(std::int64_t now) const {
  std::vector<Bucket> series;
  for (const Bucket& bucket : buckets_) {
    // A bucket counts while any of its second lies inside the window.
    if (bucket.count > 0 && bucket.start + kBucketMilliseconds > now - kWindowMilliseconds &&
        bucket.start <= now) {
      series.push_back(bucket);
    }
  }
  // Slot order wraps with the seconds, so the buckets are sorted by start.
  std::sort(series.begin(), series.end(),
            [](const Bucket& a, const Bucket& b) { return a.start < b.start; });
  return series;
}

std::optional<RecentCapture::Stats> RecentCapture::WindowStats(std::int64_t now) const {
  Stats stats;
  double sum = 0;
  for (const Bucket& bucket : Series(now)) {
    stats.min = stats.count == 0 ? bucket.min : std::min(stats.min, bucket.min);
    stats.max = stats.count == 0 ? bucket.max : std::max(stats.max, bucket.max);
    sum += bucket.sum;
    stats.count += bucket.count;
  }
  if (stats.count == 0) return std::nullopt;
  stats.mean = sum / static_cast<double>(stats.count);
  return stats;
}

double RecentCapture::ByteRate(std::int64_t bytes_received, std::int64_t now) {
  constexpr std::int64_t kSpan = 5000;
  byte_samples_[next_byte_sample_] = {now, bytes_received};
  next_byte_sample_ = (next_byte_sample_ + 1) % kByteSamples;
  byte_sample_count_ = std::min(byte_sample_count_ + 1, kByteSamples);
  // The oldest sample still inside the span, against this one.
  const ByteSample* oldest = nullptr;
  for (std::size_t i = 0; i < byte_sample_count_; ++i) {
    const ByteSample& sample = byte_samples_[i];
    if (now - sample.at <= kSpan && (oldest == nullptr || sample.at < oldest->at)) oldest = &sample;
  }
  // A lone sample gives 0; samples of 0 bytes at 1000 and 4000 bytes at 3000 give 2000 bytes per
  // second.
  if (oldest == nullptr || now - oldest->at <= 0) return 0;
  return static_cast<double>(bytes_received - oldest->bytes) * 1000.0 /
         static_cast<double>(now - oldest->at);
}

}  // namespace scrivlet
