#pragma once
// An in-memory file system that records every write and fails on command.
// The latest-line file replaces content on a thread of its own and retries
// on it by itself, so what that thread reads or counts is atomic: a test may
// switch the fault off while a retry is under way. That thread is let go
// when the file's object goes, and one still retrying may call in once more:
// a test that ends with replacements failing waits for it to be gone before
// its fake goes.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/file_system.h"

namespace scrivlet::test_support {

class FakeFileSystem : public FileSystem {
 public:
  struct File {
    std::string content;
    std::vector<std::size_t> write_sizes;  // bytes asked for, one entry per write call
    bool closed = false;
    // Another user's file, or a link: never this program's own.
    bool foreign = false;
    // The file system's tick of its creation by OpenLog and of its last
    // write: the order files were begun and written in.
    std::int64_t created = 0;
    std::int64_t modified = 0;
  };

  // By absolute path. A failed replacement leaves no entry behind, so the
  // writer's thread only touches the map when a replacement lands.
  std::map<std::string, File> files;
  // What RemoveFile took away, in the order removed.
  std::vector<std::pair<std::string, File>> removed;

  // Faults to inject.
  bool fail_open_log = false;
  std::atomic<bool> fail_replace = false;
  std::atomic<int> replace_failures = 0;  // the next this many replacements fail
  bool fail_close = false;
  int fail_log_write_number = 0;  // the n-th write to the log fails (1-based); 0: none
  std::size_t failing_keeps = 0;  // bytes that failing write still puts in the file
  // A full disk: the log never grows beyond this; a write that would is cut
  // there and fails.
  std::optional<std::size_t> log_capacity;
  // A full disk shared by every file: what all writes together may still
  // add; a write that would go past it is cut there and fails.
  std::optional<std::size_t> disk_room;
  int log_writes = 0;
  int log_opens = 0;          // logs handed out by OpenLog
  int log_closes = 0;         // and closed again
  std::size_t log_bytes = 0;  // what all logs took, together
  std::int64_t ticks = 0;
  std::atomic<int> replace_count = 0;  // attempts, failed ones included

  OpenedLog OpenLog(const std::string& name) override {
    if (fail_open_log || name.empty()) return Error{};
    const auto [at, created] = files.try_emplace(name);
    if (created) at->second.created = at->second.modified = ++ticks;
    ++log_opens;
    return Noted<std::unique_ptr<AppendFile>>{std::make_unique<Log>(*this, at->second), {}};
  }

  Result<std::vector<FolderEntry>> ListFolder(const std::string& folder) override {
    std::vector<FolderEntry> entries;
    for (const auto& [path, file] : files) {
      if (path.starts_with(folder) && path.find('/', folder.size()) == std::string::npos) {
        entries.push_back({path.substr(folder.size()), !file.foreign, file.modified});
      }
    }
    return entries;
  }

  Status RemoveFile(const std::string& path) override {
    const auto at = files.find(path);
    if (at == files.end()) return Error{"No such file or directory", 2};
    removed.emplace_back(at->first, std::move(at->second));
    files.erase(at);
    return {};
  }

  Status ReplaceContent(const std::string& name, std::string_view bytes) override {
    ++replace_count;
    if (fail_replace || name.empty()) return Error{kReplaceFailure, ENOSPC};
    for (int left = replace_failures; left > 0;) {
      if (replace_failures.compare_exchange_weak(left, left - 1)) {
        return Error{kReplaceFailure, ENOSPC};
      }
    }
    File& f = files[name];
    f.content.assign(bytes);
    f.write_sizes.push_back(bytes.size());
    return {};
  }
  static constexpr const char* kReplaceFailure = "No space left on device";

 private:
  class Log : public AppendFile {
   public:
    Log(FakeFileSystem& fs, File& file) : fs_(fs), file_(file) {}
    WriteResult Write(std::span<const std::string_view> parts) override {
      ++fs_.log_writes;
      std::string bytes;
      for (const std::string_view part : parts) bytes.append(part);
      file_.write_sizes.push_back(bytes.size());
      std::size_t room = bytes.size();
      std::string failure;
      if (fs_.log_writes == fs_.fail_log_write_number) {
        room = std::min(room, fs_.failing_keeps);
        failure = "Input/output error";
      }
      if (fs_.log_capacity) {
        const std::size_t free =
            *fs_.log_capacity - std::min(*fs_.log_capacity, file_.content.size());
        if (free < room) {
          room = free;
          failure = "No space left on device";
        }
      }
      if (fs_.disk_room) {
        if (*fs_.disk_room < room) {
          room = *fs_.disk_room;
          failure = "No space left on device";
        }
        *fs_.disk_room -= room;
      }
      file_.content.append(bytes, 0, room);
      fs_.log_bytes += room;
      if (room > 0) file_.modified = ++fs_.ticks;
      return {room, room < bytes.size() ? Status(Error{failure}) : Status()};
    }
    Status Close() override {
      file_.closed = true;
      ++fs_.log_closes;
      if (fs_.fail_close) return Error{"Input/output error", EIO};
      return {};
    }

   private:
    FakeFileSystem& fs_;
    File& file_;
  };
};

}  // namespace scrivlet::test_support
