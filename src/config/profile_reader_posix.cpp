// The settings file on POSIX: opened once, without blocking and only when it
// is a regular file, so that a FIFO or a device at its path (a link to
// /dev/zero, say) can neither hold up the start nor feed it without end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <istream>
#include <streambuf>
#include <utility>

#include "base/system_error_posix.h"
#include "base/unique_fd_posix.h"
#include "config/ini_document.h"
#include "config/profile_reader.h"

namespace scrivlet {
namespace {

// The open file from its first byte, however often it is asked for: each
// lookup reads the file afresh, as the Windows functions do.
class FileFromStart final : public std::streambuf {
 public:
  explicit FileFromStart(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), offset_);
      if (n < 0 && errno == EINTR) continue;
      // A file that fails to read ends there: what was read counts.
      if (n <= 0) return traits_type::eof();
      offset_ += n;
      setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
      return traits_type::to_int_type(buffer_[0]);
    }
  }

 private:
  int fd_;
  off_t offset_ = 0;
  std::array<char, 64 * 1024> buffer_;
};

class PosixProfileReader final : public ProfileReader {
 public:
  explicit PosixProfileReader(UniqueFd file) : file_(std::move(file)) {}

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) override {
    if (file_) {
      FileFromStart buffer(file_.get());
      std::istream in(&buffer);
      if (auto value = FindIniValue(in, section, key)) return *std::move(value);
    }
    return std::string(fallback);
  }

 private:
  UniqueFd file_;  // none: every key gives its fallback
};

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string Notice(const std::string& path, const std::string& what) {
  return "The settings file \"" + path + "\" " + what + "; the defaults apply";
}

Noted<std::unique_ptr<ProfileReader>> Unread(std::string notice) {
  Noted<std::unique_ptr<ProfileReader>> unread{std::make_unique<PosixProfileReader>(UniqueFd()),
                                               {}};
  if (!notice.empty()) unread.notes.push_back(std::move(notice));
  return unread;
}

}  // namespace

Noted<std::unique_ptr<ProfileReader>> OpenProfile(const std::string& path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (!file) {
    const int error = errno;
    // A missing file is the usual way to the defaults, and goes unsaid.
    if (error == ENOENT || error == ENOTDIR) return Unread({});
    // A socket fails the open itself: what it is tells more than why.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      return Unread(Notice(path, std::string("is ") + KindOf(status.st_mode)));
    }
    return Unread(Notice(path, "cannot be read (" + SystemErrorText(error) + ")"));
  }
  if (::fstat(file.get(), &status) != 0) {
    return Unread(Notice(path, "cannot be read (" + SystemErrorText(errno) + ")"));
  }
  if (!S_ISREG(status.st_mode)) {
    return Unread(Notice(path, std::string("is ") + KindOf(status.st_mode)));
  }
  return {std::make_unique<PosixProfileReader>(std::move(file)), {}};
}

}  // namespace scrivlet
