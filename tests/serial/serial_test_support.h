#pragma once
// Loop timing and other holders of a device for the serial tests on Linux.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd_posix.h"
#include "loop/descriptor_loop_posix.h"
#include "serial_payloads.h"
#include "support/held_in_child_posix.h"
#include "support/pseudo_terminal_posix.h"
#include "support/run_as_nobody_posix.h"
#include "support/socat_pair_posix.h"

namespace scrivlet::test_support {

// A timerfd on the loop: calls `fire` once, after `after`.
class LoopTimer {
 public:
  LoopTimer(DescriptorLoop& loop, std::chrono::milliseconds after, std::function<void()> fire);
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

 private:
  UniqueFd fd_;
  std::function<void()> fire_;
  std::unique_ptr<DescriptorLoop::Watch> watch_;  // last: it ends before the descriptor does
};

// Ends a loop that a broken test would leave running, as a failure.
class Watchdog {
 public:
  explicit Watchdog(DescriptorLoop& loop,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  LoopTimer timer_;
};

// Another program holding a device: a child process that opens it and takes
// the lock a port takes, until Release() or the end of the object.
class DeviceHolder {
 public:
  explicit DeviceHolder(const std::string& path);
  pid_t pid() const { return holder_.pid(); }
  void Release() { holder_.Release(); }

 private:
  HeldInChild holder_;
};

// How many descriptors this process holds, to show a failed open leaked none.
int OpenDescriptorCount();

}  // namespace scrivlet::test_support
