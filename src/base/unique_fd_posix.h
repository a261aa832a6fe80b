#pragma once
// A descriptor with one owner: closed when the owner goes, handed on by move.
// Where the outcome of the close matters (a write that failed late shows only
// there), Close() says how it went.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/result.h"
#include "base/system_error_posix.h"

namespace scrivlet {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Closes the descriptor, which is gone afterwards whatever the outcome (a
  // failed close must not be retried: the number may be someone else's).
  Status Close() {
    if (fd_ < 0) return Error{"not open", EBADF};
    if (::close(std::exchange(fd_, -1)) != 0) return SystemError(errno);
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace scrivlet
