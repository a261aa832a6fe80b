// The capture log on Linux. No share modes here: the log is guarded by a lock
// that only a process able to write the file can take, and opened so that
// nothing but a regular file can hold up or take the log, and no link that
// another user put in its way can lead it to a file of theirs choosing.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/link_target_posix.h"
#include "base/unique_fd_posix.h"
#include "capture/log_file.h"

namespace scrivlet {
namespace {

WriteResult WriteParts(int fd, std::span<const std::string_view> parts) {
  constexpr std::size_t kBatch = 8;  // a log write has at most four parts
  WriteResult result;
  while (!parts.empty()) {
    std::array<iovec, kBatch> iov{};
    const std::size_t count = std::min(parts.size(), kBatch);
    for (std::size_t i = 0; i < count; ++i) {
      iov[i].iov_base = const_cast<char*>(parts[i].data());
      iov[i].iov_len = parts[i].size();
    }
    std::size_t first = 0;
    while (first < count) {
      const ssize_t n = ::writev(fd, iov.data() + first, static_cast<int>(count - first));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A short write followed by this one is how a full disk or a file
        // size limit shows itself; the caller keeps the rest.
        result.status = n < 0 ? SystemError(errno) : Error{"the file took no bytes"};
        return result;
      }
      auto left = static_cast<std::size_t>(n);
      result.written += left;
      while (first < count && left >= iov[first].iov_len) left -= iov[first++].iov_len;
      if (left > 0) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
      }
    }
    parts = parts.subspan(count);
  }
  return result;
}

class PosixLogFile final : public AppendFile {
 public:
  explicit PosixLogFile(UniqueFd fd) : fd_(std::move(fd)) {}
  WriteResult Write(std::span<const std::string_view> parts) override {
    if (fd_.get() < 0) return {0, Error{"the log is closed"}};
    return WriteParts(fd_.get(), parts);
  }
  Status Sync() override {
    if (fd_.get() < 0) return Error{"the log is closed", EBADF};
    if (::fsync(fd_.get()) != 0) return SystemError(errno);
    return {};
  }

  Status Close() override {
    if (fd_.get() < 0) return Error{"the log is closed", EBADF};
    const int synced = ::fsync(fd_.get());
    const int sync_error = errno;
    // A close whose outcome matters: not the owner's silent one.
    Status closed = fd_.Close();
    if (synced != 0) return SystemError(sync_error);
    return closed;
  }

 private:
  UniqueFd fd_;
};

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string NotAFileNotice(const std::string& name, mode_t mode) {
  return "The capture log \"" + name + "\" is " + KindOf(mode) + std::string(kNoLogThisRun);
}

std::string UnguardedNotice(const std::string& name, const std::string& why) {
  return "The capture log \"" + name + "\" " + why +
         "; logging goes on, but another copy writing the same log would not be kept out";
}

enum class Lock { kHeld, kHeldByWriter, kBlockedByReader, kUnsupported };

// An open-file-description write lock needs a descriptor open for writing,
// so unlike flock it cannot be taken by someone who may only read the log.
// A reader can still take a read lock, which blocks ours; as no copy of ours
// ever holds a read lock, that is never another capture, and the log goes on
// without the lock rather than letting a reader switch it off.
Lock LockForWriting(int fd, int& error) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however long
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return Lock::kHeld;
    if (errno != EAGAIN && errno != EACCES) {
      error = errno;
      return Lock::kUnsupported;
    }
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
      error = errno;
      return Lock::kUnsupported;
    }
    if (lock.l_type == F_WRLCK) return Lock::kHeldByWriter;
    if (lock.l_type == F_RDLCK) return Lock::kBlockedByReader;
    // Released between the two calls: try again.
  }
  return Lock::kHeldByWriter;
}

}  // namespace

// A log that cannot be opened is said, naming the file and the reason: a
// run without its log must not pass for one with it.
static Error NotOpened(const std::string& name, const std::string& reason) {
  return Error{"The capture log \"" + name + "\" cannot be opened (" + reason + ")" +
               std::string(kNoLogThisRun)};
}

OpenedLog OpenLogFile(const std::string& name) {
  if (name.empty()) return Error{};
  UniqueFd fd;
  LinkTarget target;
  int open_error = 0;
  // A link that turns up at the target between the look-up and the open
  // makes the open fail: looked up again, it is judged like any other.
  for (int attempt = 0; attempt < 3 && !fd; ++attempt) {
    target = FollowOwnLinks(name);
    if (target.refused) {
      return Error{"The capture log \"" + name + "\" " + target.failure +
                   std::string(kNoLogThisRun)};
    }
    if (!target.failure.empty()) return NotOpened(name, "it " + target.failure);
    // Without O_NONBLOCK a FIFO at the path would hold the open until some
    // reader came, and a device until it answered. O_NOFOLLOW: the links
    // were followed above, each judged.
    fd.Reset(::open(target.path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                    0666));
    open_error = errno;
    if (!fd && open_error != ELOOP) break;
  }
  struct stat st {};
  if (!fd) {
    // A FIFO without a reader fails the open itself (ENXIO). Tell the user
    // about such a thing at the path; the other failures stay silent.
    if (::lstat(target.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
        !S_ISLNK(st.st_mode)) {
      return Error{NotAFileNotice(name, st.st_mode)};
    }
    return NotOpened(name, SystemErrorText(open_error));
  }
  if (::fstat(fd.get(), &st) != 0) return NotOpened(name, SystemErrorText(errno));
  if (!S_ISREG(st.st_mode)) return Error{NotAFileNotice(name, st.st_mode)};
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return NotOpened(name, SystemErrorText(errno));
  }

  Noted<std::unique_ptr<AppendFile>> opened;
  int error = 0;
  switch (LockForWriting(fd.get(), error)) {
    case Lock::kHeld:
      break;
    case Lock::kHeldByWriter:
      // A second capture on the same log: no log for this run rather than
      // two writers interleaving blocks.
      return NotOpened(name, "another program is writing it");
    case Lock::kBlockedByReader:
      opened.notes.push_back(UnguardedNotice(name, "is locked by a process that may only read it"));
      break;
    case Lock::kUnsupported:
      opened.notes.push_back(
          UnguardedNotice(name, "cannot be locked (" + SystemErrorText(error) + ")"));
      break;
  }
  opened.value = std::make_unique<PosixLogFile>(std::move(fd));
  return opened;
}

}  // namespace scrivlet
