// POSIX file layer. No share modes here, so the latest-line file is replaced
// by rename (readers see the old line or the new one), and the capture log is
// guarded by an advisory lock instead of a deny-write share mode.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "capture/file_system.h"

namespace scrivlet {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Write(std::string_view bytes) override { return fd_ >= 0 && WriteAll(fd_, bytes); }
  bool Close() override {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Temporary name beside the target, so the rename never crosses file systems.
std::string TemporaryNameFor(const std::string& name) {
  const auto slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return dir + "." + base + ".tmp" + std::to_string(::getpid());
}

class PosixFileSystem final : public FileSystem {
 public:
  bool SetCurrentDirectory(const std::string& dir) override {
    return !dir.empty() && ::chdir(dir.c_str()) == 0;
  }

  std::unique_ptr<AppendFile> OpenLog(const std::string& name) override {
    if (name.empty()) return nullptr;
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Another holder of the lock (a second capture on the same log) means no
    // log for this run rather than two writers interleaving blocks.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixAppendFile>(fd);
  }

  bool ReplaceContent(const std::string& name, std::string_view bytes) override {
    if (name.empty()) return false;
    const std::string temp = TemporaryNameFor(name);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno == EEXIST) {
      // Left over by a run that died mid-rewrite.
      ::unlink(temp.c_str());
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    }
    if (fd < 0) return false;
    struct stat previous {};
    bool ok = true;
    if (::stat(name.c_str(), &previous) == 0) {
      if (!S_ISREG(previous.st_mode)) {
        ok = false;  // never replace a directory or device by a file
      } else {
        ok = ::fchmod(fd, previous.st_mode & 07777) == 0;
      }
    }
    ok = ok && WriteAll(fd, bytes);
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), name.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace scrivlet
