// POSIX file layer. No share modes here, so the latest-line file is replaced
// by rename (readers see the old line or the new one); the capture log has a
// file of its own (log_file_posix.cpp).

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/link_target_posix.h"
#include "base/unique_fd_posix.h"
#include "capture/created_file_mode_linux.h"
#include "capture/file_system.h"
#include "capture/log_file.h"

namespace scrivlet {
namespace {

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError(errno);
    }
    if (n == 0) return SystemError(ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string DirectoryPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name no other user can guess ahead of time, so none can put a file or a
// link there first.
std::optional<std::string> RandomName(const std::string& beside) {
  unsigned char random[8];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string dir = DirectoryPart(beside);
  // Short enough for the name limit of the directory whatever the target's.
  std::string name = dir + "." + beside.substr(dir.size(), 200) + ".";
  for (const unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  return name + ".tmp";
}

// A new file beside the one it will replace (a rename never crosses file
// systems), created by this process under a random name. Removed again
// unless it was renamed into place; a file that someone else created is
// never touched.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& beside) {
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const auto name = RandomName(beside);
      if (!name) return;
      // Owner-only until the content and the final mode are in place.
      UniqueFd fd(::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
      if (fd) {
        fd_ = std::move(fd);
        name_ = *name;
        return;
      }
      if (errno != EEXIST) return;
    }
  }
  ~TemporaryFile() {
    // Closed first: on NFS, removing a file still open leaves a stand-in
    // behind until it closes.
    fd_.Reset();
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }

  // A close whose outcome matters: a write that failed late (a full disk on
  // a network file system) shows only here.
  Status Close() { return fd_.Close(); }

  // Puts this file in the place of `target`; readers see the one or the
  // other.
  Status RenameTo(const std::string& target) {
    if (::rename(name_.c_str(), target.c_str()) != 0) return SystemError(errno);
    name_.clear();
    return {};
  }

 private:
  UniqueFd fd_;
  std::string name_;
};

class PosixFileSystem final : public FileSystem {
 public:
  OpenedLog OpenLog(const std::string& name) override { return OpenLogFile(name); }

  Result<std::vector<FolderEntry>> ListFolder(const std::string& folder) override {
    const std::string base = folder.empty() ? std::string(".") : folder;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(base.c_str()), &::closedir);
    if (!dir) return SystemError(errno);
    const uid_t me = ::geteuid();
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry& e = entries.emplace_back(FolderEntry{std::string(name)});
      // lstat: a link is judged as itself, never as what it points at.
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      e.own_file = S_ISREG(st.st_mode) && st.st_uid == me;
      e.modified = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
    return entries;
  }

  Status RemoveFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return SystemError(errno);
    return {};
  }

  // Written beside the target and renamed over it: readers see the previous
  // line or the new one, never a part of either.
  Status ReplaceContent(const std::string& name, std::string_view bytes) override {
    if (name.empty()) return Error{"the file has no name", ENOENT};
    const LinkTarget target = FollowOwnLinks(name);
    if (!target.failure.empty()) return Error{"it " + target.failure, EPERM};
    // Never a directory, a device or a FIFO.
    if (target.exists && !S_ISREG(target.status.st_mode)) {
      return Error{"not a regular file", EINVAL};
    }

    TemporaryFile temp(target.path);
    if (temp.fd() < 0) return SystemError(errno);
    mode_t mode = created_mode_;
    if (target.exists) {
      // The group the user gave the file, where the user may set it. Before
      // the mode: a change of group clears the set-id bits.
      if (::fchown(temp.fd(), static_cast<uid_t>(-1), target.status.st_gid) != 0 &&
          errno != EPERM) {
        return SystemError(errno);
      }
      mode = target.status.st_mode & 07777;
    }
    if (::fchmod(temp.fd(), mode) != 0) return SystemError(errno);
    if (Status written = WriteAll(temp.fd(), bytes); !written) return written;
    // After a power cut the name must hold the old line or the new one,
    // never an empty file or one of zeros: the new data reaches the disk
    // before the rename can. No file system promises that by itself, ext4
    // with auto_da_alloc included (it starts the write but does not wait
    // for it). The wait is the writer thread's, not capture's. A file
    // system without a sync of its own (some FUSE ones) says EINVAL or
    // ENOSYS: there is nothing more to be had, and the line still goes in.
    if (::fdatasync(temp.fd()) != 0 && errno != EINVAL && errno != ENOSYS) {
      return SystemError(errno);
    }
    if (Status closed = temp.Close(); !closed) return closed;
    return temp.RenameTo(target.path);
  }

 private:
  const mode_t created_mode_ = CreatedFileMode();
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace scrivlet
