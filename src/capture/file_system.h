#pragma once
// The file operations the capture engine needs. The build links one platform
// implementation; tests substitute their own to inject failures.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace scrivlet {

// How far a write got: `written` bytes landed, and `status` holds the
// reason whenever that falls short of what was asked.
struct WriteResult {
  std::size_t written = 0;
  Status status;
};

// An open capture log. Every write lands at the end of the file.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes the parts one after another, in a single system call where the
  // platform allows it. After a failure, exactly the first `written` bytes
  // of the parts are in the file.
  virtual WriteResult Write(std::span<const std::string_view> parts) = 0;
  // Forces what was written onto the disk and closes the file.
  virtual Status Close() = 0;
  // Forces what was written onto the disk, keeping the file open.
  virtual Status Sync() { return {}; }
};

// How a notice of a failed open ends when the log is off for the run; a
// caller that goes on trying puts its own ending in its place.
inline constexpr std::string_view kNoLogThisRun = "; no capture log this run";

// One name in a folder, with what the removal of old split logs must know
// about it.
struct FolderEntry {
  std::string name;
  // A regular file owned by the user this process runs as: not a link, not a
  // directory, nothing another user put there.
  bool own_file = false;
  // When it was last written, in the platform's units (only the order of
  // two values counts); 0 when unknown.
  std::int64_t modified = 0;
};

// An open log, noted when something about the open deserves to be heard
// although the log works (a lock it could not take). A failure's text is the
// sentence for the user (a FIFO at the log's path, say); empty for the
// failures that stay silent.
using OpenedLog = Result<Noted<std::unique_ptr<AppendFile>>>;

// Paths are absolute. The latest-line file calls ReplaceContent on a thread
// of its own while the main thread writes the capture log.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing log for appending or creates a missing one. No file
  // when the name is a directory or not a regular file, lies in a missing
  // directory, is read-only, is held by another writer, or is a symbolic
  // link the platform will not follow.
  virtual OpenedLog OpenLog(const std::string& name) = 0;
  // Every name in `folder` (ending in its separator), without the folder,
  // "." and ".." left out; for the naming and the removal of split logs.
  virtual Result<std::vector<FolderEntry>> ListFolder(const std::string& folder) = 0;
  virtual Status RemoveFile(const std::string& path) = 0;
  // Makes `bytes` the whole content of the file. A reader sees the previous
  // content or the new one, never a mix. A symbolic link keeps pointing at
  // the file, whose content is replaced. Fails at once, without waiting for
  // a reader to let go of the file.
  virtual Status ReplaceContent(const std::string& name, std::string_view bytes) = 0;
};

// The platform's real file system.
FileSystem& SystemFileSystem();

}  // namespace scrivlet
