#pragma once
// The capture log: every byte received, in arrival order, appended to one
// file across runs, with a timestamp header in front of a chunk when one is
// due. Failures stay inside: capture never stops for the log's sake; what
// the user should hear of goes to the reporter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_split.h"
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
  // See LogBlocks::SetUnwrittenLimit.
  void SetUnwrittenLimit(std::size_t limit) { blocks_.SetUnwrittenLimit(limit); }

  // Opens the file at `path` (absolute) for appending, creating it when
  // missing. `header_interval_ms`: the least time between two headers; 0 or
  // less, none. Without a split, a file that cannot be opened leaves the log
  // off for the run: most failures are silent, a path that is not a regular
  // file is reported. With a split, `path` is the pattern: the date (and
  // hour, or time) goes in before its extension, and a part that cannot be
  // opened is tried again while what arrives is held (as for a failed
  // write), the failure said once and the recovery once.
  void Open(FileSystem& files, const std::string& path, std::int32_t header_interval_ms,
            DateTimeSeparators separators, LogSplit split = {});
  bool IsOpen() const { return blocks_.IsOpen(); }

  // Writes a header when one is due (or when arrivals were dropped since the
  // last logged one), then the chunk. `received_before` is the count of bytes
  // received in this run before this chunk, which the header shows.
  void Write(std::string_view chunk, std::int64_t received_before);

  // The port was lost: the next chunk gets a header, so the log shows where
  // the gap is.
  void MarkGap() { next_header_due_.reset(); }

  // Writes out everything still held and forces it to the disk; the log stays
  // open and goes on. Fails when any of it failed (said as well).
  Status Flush() { return blocks_.Flush(); }

  // Writes out everything still held, forces it to the disk and closes the
  // file. Fails when the log was open and any of that failed, or a part
  // closed on the way lost its end (said as well).
  Status Close();

  // Closes the file and opens it again at its path (a log rotated away by
  // another program); nothing held is lost in between.
  void Reopen();

  // The file written now (with a split, the current part).
  const std::string& current_path() const { return current_path_; }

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

  // Splitting: the file each arrival belongs in, switched between arrivals.
  // A part is named for the local time it starts in; as local time can go
  // back, the parts are ordered by when they were started, never by name,
  // and a name already taken gets a suffix ("-1", "-2") instead of being
  // written into.
  struct Part {
    std::string name;  // in the folder
    std::string base;  // the name without its suffix
    std::int64_t modified = 0;
    unsigned suffix = 0;
    std::size_t started = 0;  // 1 + its place in started_, 0 when begun by an earlier run
  };
  struct Folder {
    std::vector<std::string> names;  // every name in it, sorted
    std::vector<Part> parts;         // this log's own parts, the oldest first
  };
  void SwitchFileIfDue();
  void StartPart(const std::string& base, bool may_append);
  void OpenCurrent();
  void RemoveOldParts();
  std::optional<Part> AsPart(const FolderEntry& entry) const;
  Folder ListFolder() const;
  std::string PartName(const DateTime& now) const;
  std::string FolderOf() const;

  FileSystem* files_ = nullptr;
  std::string path_;          // as configured; the pattern of the parts when split
  std::string current_path_;  // the file open (or tried) now
  std::string current_base_;  // its name for the time it began in, without a suffix
  LogSplit split_;
  std::vector<std::string> started_;  // parts this run began, in order (when some are removed)
  std::int64_t next_open_try_ = 0;    // monotonic ms; while a part cannot be opened
  bool closed_ = false;
  bool failed_close_ = false;  // a part closed on the way lost its end
};

}  // namespace scrivlet
