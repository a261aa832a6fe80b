#pragma once
// The capture log: every byte received, in arrival order, appended to one
// file across runs, with a timestamp header in front of a chunk when one is
// due. Failures stay inside: capture never stops for the log's sake; what
// the user should hear of goes to the reporter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/clock.h"
#include "capture/date_separators.h"
#include "capture/file_system.h"
#include "capture/log_blocks.h"
#include "capture/log_events.h"

namespace scrivlet {

class CaptureLog {
 public:
  explicit CaptureLog(Clock& clock) : clock_(clock) {}

  void SetReporter(LogReporter reporter) { blocks_.SetReporter(std::move(reporter)); }

  // Opens the file at `path` (absolute) for appending, creating it when
  // missing. `header_interval_ms`: the least time between two headers; 0 or
  // less, none. Without a file the log stays off for the run: most failures
  // are silent, a path that is not a regular file is reported.
  void Open(FileSystem& files, const std::string& path, std::int32_t header_interval_ms,
            DateTimeSeparators separators);
  bool IsOpen() const { return blocks_.IsOpen(); }

  // Writes a header when one is due (or when arrivals were dropped since the
  // last logged one), then the chunk. `received_before` is the count of bytes
  // received in this run before this chunk, which the header shows.
  void Write(std::string_view chunk, std::int64_t received_before);

  // The port was lost: the next chunk gets a header, so the log shows where
  // the gap is.
  void MarkGap() { next_header_due_.reset(); }

  // Writes out everything still held and forces it to the disk; the log stays
  // open and goes on. False when any of it failed.
  bool Flush() { return blocks_.IsOpen() && blocks_.Flush(); }

  // Writes out everything still held, forces it to the disk and closes the
  // file. False when the log was open and any of that failed.
  bool Close() { return !blocks_.IsOpen() || blocks_.Close(); }

  const LogBlocks& blocks() const { return blocks_; }

 private:
  Clock& clock_;
  LogBlocks blocks_;
  DateTimeSeparators separators_;
  std::int32_t header_interval_ms_ = 0;
  // Due time of the next header on the monotonic clock (ms). Empty until the
  // first header, so the first arrival of a run always gets one. A monotonic
  // clock keeps headers coming when the wall clock is set back.
  std::optional<std::int64_t> next_header_due_;
  std::string header_;  // reused from arrival to arrival
};

}  // namespace scrivlet
