#include "support/held_in_child_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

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

// What this process opened close-on-exec is its own, not the other
// program's that the child plays: a real one, started by exec, would not have
// it (a pseudo-terminal's master side, say, which would make it look like
// the program at the line's other end). Closed, all but `keep`.
void CloseOwnDescriptors(int keep_a, int keep_b) {
  std::vector<int> own;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] == '.' || fd == ::dirfd(dir) || fd == keep_a || fd == keep_b) continue;
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && (flags & FD_CLOEXEC) != 0) own.push_back(fd);
    }
    ::closedir(dir);
  }
  for (const int fd : own) ::close(fd);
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
    CloseOwnDescriptors(ready.write.get(), release.read.get());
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
