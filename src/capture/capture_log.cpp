#include "capture/capture_log.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/timestamp_header.h"

namespace scrivlet {

namespace {

// Where the extension of `path`'s file name starts; its end when it has none.
std::size_t ExtensionAt(const std::string& path) {
  const std::size_t name = path.find_last_of("/\\") + 1;  // npos + 1 is 0
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos || dot <= name ? path.size() : dot;
}

// What a part's name adds: "-2026-12-14", "-2026-12-14-13" or
// "-2026-12-14-130501"; digits and dashes only.
bool IsPartStamp(std::string_view stamp, LogSplit::Kind kind) {
  const std::size_t length = kind == LogSplit::Kind::kDaily    ? 11
                             : kind == LogSplit::Kind::kHourly ? 14
                                                               : 18;
  if (stamp.size() != length || stamp.front() != '-') return false;
  for (std::size_t i = 1; i < stamp.size(); ++i) {
    const bool dash = i == 5 || i == 8 || i == 11;
    if (dash ? stamp[i] != '-' : (stamp[i] < '0' || stamp[i] > '9')) return false;
  }
  return true;
}

}  // namespace

std::string CaptureLog::PartName(const LocalDateTime& now) const {
  char stamp[32];
  switch (split_.kind) {
    case LogSplit::Kind::kHourly:
      std::snprintf(stamp, sizeof stamp, "-%04d-%02d-%02d-%02d", now.year, now.month, now.day,
                    now.hour);
      break;
    case LogSplit::Kind::kSize:
      std::snprintf(stamp, sizeof stamp, "-%04d-%02d-%02d-%02d%02d%02d", now.year, now.month,
                    now.day, now.hour, now.minute, now.second);
      break;
    default:
      std::snprintf(stamp, sizeof stamp, "-%04d-%02d-%02d", now.year, now.month, now.day);
      break;
  }
  const std::size_t extension = ExtensionAt(path_);
  std::string name = path_;
  name.insert(extension, stamp);
  return name;
}

void CaptureLog::Open(FileSystem& files, const std::string& path, std::int32_t header_interval_ms,
                      DateTimeSeparators separators, LogSplit split) {
  files_ = &files;
  path_ = path;
  header_interval_ms_ = header_interval_ms;
  separators_ = separators;
  split_ = split;
  current_path_ = split_.kind == LogSplit::Kind::kNone ? path_ : PartName(clock_.LocalNow());
  OpenCurrent();
}

void CaptureLog::OpenCurrent() {
  OpenedLog opened = files_->OpenLog(current_path_);
  if (!opened.notice.empty()) {
    blocks_.Report(opened.file ? LogEvent::kUnguarded : LogEvent::kNotOpened,
                   std::move(opened.notice));
  }
  bytes_in_part_ = 0;
  if (!opened.file) return;
  blocks_.Attach(std::move(opened.file));
  // A new part starts with a header of its own when headers are on.
  next_header_due_.reset();
  if (split_.kind != LogSplit::Kind::kNone) RemoveOldParts();
}

void CaptureLog::SwitchFileIfDue() {
  if (split_.kind == LogSplit::Kind::kNone || files_ == nullptr || closed_) return;
  std::string next;
  if (split_.kind == LogSplit::Kind::kSize) {
    if (bytes_in_part_ < split_.size && blocks_.IsOpen()) return;
    next = PartName(clock_.LocalNow());
    if (next == current_path_ && blocks_.IsOpen()) return;  // full within a second: goes on
  } else {
    next = PartName(clock_.LocalNow());
    if (next == current_path_) return;
  }
  // Between two arrivals: the old part is written out whole first.
  if (blocks_.IsOpen() && !blocks_.Close()) failed_close_ = true;
  current_path_ = std::move(next);
  OpenCurrent();
}

void CaptureLog::RemoveOldParts() {
  if (split_.keep <= 0) return;
  const std::size_t folder_end = path_.find_last_of("/\\") + 1;
  const std::string folder = path_.substr(0, folder_end);
  const std::size_t extension = ExtensionAt(path_);
  const std::string stem = path_.substr(folder_end, extension - folder_end);
  const std::string ext = path_.substr(extension);
  auto names = files_->ListFolder(folder);
  if (!names) return;
  std::vector<std::string> parts;
  for (const std::string& name : *names) {
    if (name.size() <= stem.size() + ext.size() || !name.starts_with(stem) ||
        !name.ends_with(ext)) {
      continue;
    }
    const std::string_view stamp =
        std::string_view(name).substr(stem.size(), name.size() - stem.size() - ext.size());
    if (IsPartStamp(stamp, split_.kind)) parts.push_back(name);
  }
  // The stamps sort as the times they name: the oldest first.
  std::sort(parts.begin(), parts.end());
  const auto keep = static_cast<std::size_t>(split_.keep);
  for (std::size_t i = 0; i + keep < parts.size(); ++i) {
    if (folder + parts[i] == current_path_) continue;
    if (Status removed = files_->RemoveFile(folder + parts[i]); !removed) {
      blocks_.Report(LogEvent::kNotOpened, "An old part of the capture log, " + folder + parts[i] +
                                               ", could not be removed (" + removed.error().text +
                                               ")");
    }
  }
}

bool CaptureLog::Close() {
  closed_ = true;
  const bool closed = !blocks_.IsOpen() || blocks_.Close();
  return closed && !failed_close_;
}

void CaptureLog::Reopen() {
  if (files_ == nullptr || closed_) return;
  if (blocks_.IsOpen() && !blocks_.Close()) failed_close_ = true;
  OpenCurrent();
}

void CaptureLog::Write(std::string_view chunk, std::int64_t received_before) {
  SwitchFileIfDue();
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
  if (blocks_.Append(header_, chunk)) bytes_in_part_ += header_.size() + chunk.size();
}

}  // namespace scrivlet
