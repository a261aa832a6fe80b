#include "support/held_in_child_posix.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace scrivlet::test_support {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

HeldInChild::HeldInChild(const std::function<char()>& take) {
  Pipe ready = MakePipe();
  Pipe release = MakePipe();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    ready.read.Reset();
    release.write.Reset();  // or the read below never sees the test let go
    char status = take();
    [[maybe_unused]] const ssize_t told = ::write(ready.write.get(), &status, 1);
    while (::read(release.read.get(), &status, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ready.write.Reset();
  release.read.Reset();
  release_ = std::move(release.write);
  if (::read(ready.read.get(), &status_, 1) != 1) status_ = '?';
}

void HeldInChild::Release() {
  release_.Reset();
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace scrivlet::test_support
