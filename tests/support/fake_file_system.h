#pragma once
// An in-memory file system that records every write and fails on command.

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/file_system.h"

namespace scrivlet::test_support {

class FakeFileSystem : public FileSystem {
 public:
  struct File {
    std::string content;
    std::vector<std::size_t> write_sizes;  // bytes asked for, one entry per write call
    bool closed = false;
  };

  std::map<std::string, File> files;
  std::vector<std::string> directories{"/app/"};
  std::string current_directory;

  // Faults to inject.
  bool fail_set_directory = false;
  bool fail_open_log = false;
  bool fail_replace = false;
  bool fail_close = false;
  int fail_log_write_number = 0;  // the n-th write to the log fails (1-based); 0: none
  std::size_t failing_keeps = 0;  // bytes that failing write still puts in the file
  // A full disk: the log never grows beyond this; a write that would is cut
  // there and fails.
  std::optional<std::size_t> log_capacity;
  int log_writes = 0;
  int replace_count = 0;

  bool SetCurrentDirectory(const std::string& dir) override {
    if (fail_set_directory) return false;
    for (const auto& d : directories) {
      if (d == dir) {
        current_directory = dir;
        return true;
      }
    }
    return false;
  }

  OpenedLog OpenLog(const std::string& name) override {
    if (fail_open_log || name.empty()) return {};
    return {std::make_unique<Log>(*this, files[Resolve(name)]), {}};
  }

  ReplaceResult ReplaceContent(const std::string& name, std::string_view bytes) override {
    ++replace_count;
    if (fail_replace || name.empty()) return {"\"" + name + "\" cannot be written (injected)"};
    File& f = files[Resolve(name)];
    f.content.assign(bytes);
    f.write_sizes.push_back(bytes.size());
    return {};
  }

  std::string Resolve(const std::string& name) const {
    return name.front() == '/' ? name : current_directory + name;
  }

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
      file_.content.append(bytes, 0, room);
      return {room, room < bytes.size() ? failure : std::string()};
    }
    std::string Close() override {
      file_.closed = true;
      return fs_.fail_close ? "Input/output error" : "";
    }

   private:
    FakeFileSystem& fs_;
    File& file_;
  };
};

}  // namespace scrivlet::test_support
