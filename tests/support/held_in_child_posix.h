#pragma once
// Something a test needs another process to hold (a lock, an open device):
// a forked child takes it, says how that went, and keeps it until the test
// lets go. Like another program it has none of the test's close-on-exec
// descriptors.

#include <sys/types.h>

#include <functional>

#include "base/unique_fd_posix.h"

namespace scrivlet::test_support {

class HeldInChild {
 public:
  // Runs `take` in a forked child, which reports the byte it returns and
  // then waits. Throws std::runtime_error when no child can be started.
  explicit HeldInChild(const std::function<char()>& take);
  ~HeldInChild() { Release(); }
  HeldInChild(const HeldInChild&) = delete;
  HeldInChild& operator=(const HeldInChild&) = delete;

  // What `take` returned; '?' when the child ended without saying.
  char status() const { return status_; }
  pid_t pid() const { return pid_; }
  // Lets the child end with whatever it holds, and reaps it.
  void Release();

 private:
  pid_t pid_ = -1;
  UniqueFd release_;  // closing it lets the child go
  char status_ = '?';
};

}  // namespace scrivlet::test_support
