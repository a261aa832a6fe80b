#include "capture/capture_log.h"

#include <utility>

#include "capture/timestamp_header.h"

namespace scrivlet {

void CaptureLog::Open(FileSystem& files, const std::string& path, std::int32_t header_interval_ms,
                      DateTimeSeparators separators) {
  header_interval_ms_ = header_interval_ms;
  separators_ = separators;
  OpenedLog opened = files.OpenLog(path);
  if (!opened.notice.empty()) {
    blocks_.Report(opened.file ? LogEvent::kUnguarded : LogEvent::kNotOpened,
                   std::move(opened.notice));
  }
  if (opened.file) blocks_.Attach(std::move(opened.file));
}

void CaptureLog::Write(std::string_view chunk, std::int64_t received_before) {
  if (!blocks_.IsOpen()) return;
  header_.clear();
  if (header_interval_ms_ > 0) {
    const std::int64_t now = clock_.MonotonicMilliseconds();
    const bool due = !next_header_due_ || *next_header_due_ <= now;
    if (due) next_header_due_ = now + header_interval_ms_;
    // After dropped arrivals the next chunk in the log gets a header, due or
    // not: its count, set against what the log holds, shows what is missing.
    if (due || blocks_.gap()) {
      FormatTimestampHeader(clock_.LocalNow(), separators_, received_before, header_);
    }
  }
  // Header and chunk go in together: the log never holds a chunk under the
  // wrong header, nor a header without its chunk.
  blocks_.Append(header_, chunk);
}

}  // namespace scrivlet
