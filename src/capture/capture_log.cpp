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

// A daily part's suffix of two digits would read as an hour: such a part
// and the hourly part of the same name would be taken for each other.
bool SuffixFits(unsigned n, LogSplit::Kind kind) {
  return kind != LogSplit::Kind::kDaily || n < 10 || n > 99;
}

// The suffix of a part whose name was taken: "-1", "-2", ...; no leading
// zero. 0 when `text` is none.
unsigned SuffixNumber(std::string_view text) {
  if (text.size() < 2 || text.size() > 6 || text[0] != '-' || text[1] == '0') return 0;
  unsigned n = 0;
  for (const char c : text.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// Between two tries to open a part that failed: a fast line must not cost a
// look at the folder and an open per arrival.
constexpr std::int64_t kOpenRetryMs = 1000;

// Enough for any clock going back; past it, the part is written into.
constexpr unsigned kMaxSuffix = 9999;

}  // namespace

std::string CaptureLog::PartName(const DateTime& now) const {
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

std::string CaptureLog::FolderOf() const { return path_.substr(0, path_.find_last_of("/\\") + 1); }

// This log's part, when `entry` is one: a regular file of this user's, named
// as this log names its parts, nothing more and nothing less.
std::optional<CaptureLog::Part> CaptureLog::AsPart(const FolderEntry& entry) const {
  if (!entry.own_file) return std::nullopt;
  const std::size_t folder_end = path_.find_last_of("/\\") + 1;
  const std::size_t extension = ExtensionAt(path_);
  const std::string_view stem = std::string_view(path_).substr(folder_end, extension - folder_end);
  const std::string_view ext = std::string_view(path_).substr(extension);
  const std::string_view name = entry.name;
  if (name.size() <= stem.size() + ext.size() || !name.starts_with(stem) || !name.ends_with(ext)) {
    return std::nullopt;
  }
  const std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - ext.size());
  const std::size_t length = split_.kind == LogSplit::Kind::kDaily    ? 11
                             : split_.kind == LogSplit::Kind::kHourly ? 14
                                                                      : 18;
  if (middle.size() < length || !IsPartStamp(middle.substr(0, length), split_.kind)) {
    return std::nullopt;
  }
  Part part{entry.name,
            std::string(stem) + std::string(middle.substr(0, length)) + std::string(ext),
            entry.modified, 0, 0};
  if (middle.size() > length) {
    part.suffix = SuffixNumber(middle.substr(length));
    if (part.suffix == 0 || !SuffixFits(part.suffix, split_.kind)) return std::nullopt;
  }
  return part;
}

CaptureLog::Folder CaptureLog::ListFolder() const {
  Folder folder;
  auto entries = files_->ListFolder(FolderOf());
  if (!entries) return folder;
  for (const FolderEntry& entry : *entries) {
    folder.names.push_back(entry.name);
    if (auto part = AsPart(entry)) {
      const auto at = std::find(started_.begin(), started_.end(), FolderOf() + part->name);
      part->started =
          at == started_.end() ? 0 : static_cast<std::size_t>(at - started_.begin()) + 1;
      folder.parts.push_back(std::move(*part));
    }
  }
  std::sort(folder.names.begin(), folder.names.end());
  // The parts this run began are the newest, in the order begun; those of
  // earlier runs go by when they were last written. Names only break ties:
  // a name tells the local time a part began in, and local time goes back.
  std::sort(folder.parts.begin(), folder.parts.end(), [](const Part& a, const Part& b) {
    if (a.started != b.started) return a.started < b.started;
    if (a.modified != b.modified) return a.modified < b.modified;
    if (a.base != b.base) return a.base < b.base;
    return a.suffix < b.suffix;
  });
  return folder;
}

void CaptureLog::Open(FileSystem& files, const std::string& path, std::int32_t header_interval_ms,
                      DateTimeSeparators separators, LogSplit split) {
  files_ = &files;
  path_ = path;
  header_interval_ms_ = header_interval_ms;
  separators_ = separators;
  split_ = split;
  if (split_.kind == LogSplit::Kind::kNone) {
    current_path_ = path_;
    OpenCurrent();
    return;
  }
  // A run that starts where the last one left off goes on in its part.
  StartPart(PartName(clock_.LocalNow()), true);
}

// The part for the time `base` names: the name itself when it is free, else
// the first free suffix. With `may_append`, the newest part of an earlier run
// for the same time is written on instead.
void CaptureLog::StartPart(const std::string& base, bool may_append) {
  const Folder folder = ListFolder();
  const std::string in_folder = base.substr(FolderOf().size());
  current_base_ = base;
  current_path_ = base;
  if (may_append && !folder.parts.empty() && folder.parts.back().base == in_folder) {
    current_path_ = FolderOf() + folder.parts.back().name;
  } else {
    const std::size_t extension = ExtensionAt(base);
    const auto taken = [&](const std::string& name) {
      return std::binary_search(folder.names.begin(), folder.names.end(),
                                name.substr(FolderOf().size()));
    };
    for (unsigned n = 1; taken(current_path_) && n <= kMaxSuffix; ++n) {
      if (!SuffixFits(n, split_.kind)) continue;
      std::string suffix(1, '-');
      suffix += std::to_string(n);
      current_path_ = base;
      current_path_.insert(extension, suffix);
    }
  }
  OpenCurrent();
}

void CaptureLog::OpenCurrent() {
  OpenedLog opened = files_->OpenLog(current_path_);
  if (opened) {
    for (std::string& note : opened->notes) blocks_.Report(LogEvent::kUnguarded, std::move(note));
    // Whatever the last part did not take goes first.
    blocks_.Attach(std::move(opened->value));
    // A new part starts with a header of its own when headers are on.
    next_header_due_.reset();
    if (split_.kind != LogSplit::Kind::kNone && split_.keep > 0) {
      if (started_.empty() || started_.back() != current_path_) started_.push_back(current_path_);
      RemoveOldParts();
    }
    return;
  }
  if (split_.kind == LogSplit::Kind::kNone) {
    if (!opened.error().text.empty()) blocks_.Report(LogEvent::kNotOpened, opened.error().text);
    return;
  }
  // A split log goes on: the part is tried again, and what arrives meanwhile
  // is held as for a file that refuses it.
  std::string why = opened.error().text;
  if (why.ends_with(kNoLogThisRun)) why.resize(why.size() - kNoLogThisRun.size());
  if (why.empty()) why = "The capture log \"" + current_path_ + "\" cannot be opened";
  why += "; it is tried again, and up to " + blocks_.UnwrittenLimitText() +
         " of what arrives is kept for it meanwhile";
  blocks_.GoOnWithoutFile(std::move(why), "no part of the log could be opened");
  next_open_try_ = clock_.MonotonicMilliseconds() + kOpenRetryMs;
}

void CaptureLog::SwitchFileIfDue() {
  if (split_.kind == LogSplit::Kind::kNone || files_ == nullptr || closed_ || !blocks_.IsOpen()) {
    return;
  }
  if (!blocks_.HasFile()) {
    if (clock_.MonotonicMilliseconds() < next_open_try_) return;
    StartPart(PartName(clock_.LocalNow()), false);
    return;
  }
  std::string next;
  if (split_.kind == LogSplit::Kind::kSize) {
    // What the file took and what waits to follow it; not what it refused.
    if (blocks_.in_file() < split_.size) return;
    next = PartName(clock_.LocalNow());
  } else {
    next = PartName(clock_.LocalNow());
    if (next == current_base_) return;
  }
  // Between two arrivals: the old part gets what it takes of what is held,
  // the rest goes to the new one.
  if (!blocks_.ReleaseFile()) failed_close_ = true;
  StartPart(next, false);
}

void CaptureLog::RemoveOldParts() {
  const Folder folder = ListFolder();
  const auto keep = static_cast<std::size_t>(split_.keep);
  for (std::size_t i = 0; i + keep < folder.parts.size(); ++i) {
    const std::string path = FolderOf() + folder.parts[i].name;
    if (path == current_path_) continue;
    if (Status removed = files_->RemoveFile(path); !removed) {
      blocks_.Report(LogEvent::kNotOpened, "An old part of the capture log, " + path +
                                               ", could not be removed (" + removed.error().text +
                                               ")");
    }
  }
  // Only the parts kept need a place in the order.
  const auto kept =
      folder.parts.end() - static_cast<std::ptrdiff_t>(std::min(keep, folder.parts.size()));
  std::erase_if(started_, [&](const std::string& path) {
    return std::none_of(kept, folder.parts.end(),
                        [&](const Part& part) { return FolderOf() + part.name == path; });
  });
}

Status CaptureLog::Close() {
  // A part that could not be opened gets one last try before what is held
  // for it is given up.
  if (split_.kind != LogSplit::Kind::kNone && !closed_ && blocks_.IsOpen() && !blocks_.HasFile()) {
    StartPart(PartName(clock_.LocalNow()), false);
  }
  closed_ = true;
  if (blocks_.IsOpen()) {
    if (Status closed = blocks_.Close(); !closed) return closed;
  }
  if (failed_close_) return Error{"a part of the capture log lost its end when it was closed"};
  return {};
}

void CaptureLog::Reopen() {
  if (files_ == nullptr || closed_) return;
  if (split_.kind == LogSplit::Kind::kNone) {
    if (blocks_.IsOpen() && !blocks_.Close()) failed_close_ = true;
  } else if (!blocks_.ReleaseFile()) {
    // A split log holds on to what the old file did not take.
    failed_close_ = true;
  }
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
  blocks_.Append(header_, chunk);
}

}  // namespace scrivlet
