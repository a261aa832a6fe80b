#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/link_target_posix.h"
#include "base/unique_fd_posix.h"
#include "config/password_file.h"

namespace scrivlet {
namespace {

// Far beyond any password a broker takes (65535 bytes at most).
constexpr off_t kMaxSize = 64 * 1024;

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

PasswordFileContent ReadOwnerOnlyFile(std::string_view key, const std::string& path) {
  const std::string name = std::string(key) + " " + path;
  // The links the capture files follow, and no others: one planted by
  // another user in a shared folder would hand a file of root's to the
  // broker as the password.
  const LinkTarget target = FollowOwnLinks(path);
  if (!target.failure.empty()) return Error{name + " " + target.failure};
  if (!target.exists) return Error{name + " cannot be read (" + SystemErrorText(ENOENT) + ")"};
  // The type before opening: a device or a FIFO is never opened at all.
  if (!S_ISREG(target.status.st_mode)) return Error{name + " is not a regular file"};
  // O_NOFOLLOW and the same file again: nothing put in its place since.
  UniqueFd fd(
      ::open(target.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return Error{name + " cannot be read (" + SystemErrorText(errno) + ")"};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return Error{name + " cannot be read (" + SystemErrorText(errno) + ")"};
  if (st.st_dev != target.status.st_dev || st.st_ino != target.status.st_ino ||
      !S_ISREG(st.st_mode)) {
    return Error{name + " changed while it was opened"};
  }
  if (st.st_uid != ::geteuid()) {
    return Error{name + " belongs to another user (uid " + std::to_string(st.st_uid) +
                 "); it must be a file of the user running the program"};
  }
  if ((st.st_mode & 077) != 0) {
    return Error{name + " may be used by others (mode " + Mode(st.st_mode) +
                 "); make it readable by you alone: chmod 600 " + path};
  }
  if (st.st_size > kMaxSize) return Error{name + " is too long (over 64 KiB)"};

  std::string content(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < content.size()) {
    const ssize_t n = ::read(fd.get(), content.data() + have, content.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      WipeSecret(content);
      return Error{name + " cannot be read (" + SystemErrorText(error) + ")"};
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  const std::size_t end = std::min(have, content.find_first_of("\r\n"));
  std::string password(content, 0, end);
  WipeSecret(content);
  return password;
}

}  // namespace scrivlet
