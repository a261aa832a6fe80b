#pragma once
// The file operations the capture engine needs. The build links one platform
// implementation; tests substitute their own to inject failures.

#include <memory>
#include <string>
#include <string_view>

namespace scrivlet {

// An open capture log. Every write lands at the end of the file.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes all of `bytes` in one call; false when the write failed or was short.
  virtual bool Write(std::string_view bytes) = 0;
  virtual bool Close() = 0;
};

// The latest-line writer calls SetCurrentDirectory and ReplaceContent on a
// thread of its own while the main thread writes the capture log.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool SetCurrentDirectory(const std::string& dir) = 0;
  // Opens an existing log for appending or creates a missing one; null when
  // the name is a directory, lies in a missing directory, is read-only, or is
  // held by another writer.
  virtual std::unique_ptr<AppendFile> OpenLog(const std::string& name) = 0;
  // Makes `bytes` the whole content of the file. A reader sees the previous
  // content or the new one, never a mix. A symbolic link keeps pointing at
  // the file, whose content is replaced. False on any failure.
  virtual bool ReplaceContent(const std::string& name, std::string_view bytes) = 0;
};

// The platform's real file system.
FileSystem& SystemFileSystem();

}  // namespace scrivlet
