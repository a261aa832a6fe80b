#pragma once
// Loop timing, other holders of a device and payloads for the serial tests.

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

// Bytes 0..255 repeated, or a pseudo-random mix: payloads for the port.
std::string AllByteValues(int rounds);
std::string RandomBytes(std::size_t size, std::uint32_t seed);

// User plus system CPU time this process has used so far.
double ProcessCpuSeconds();

// How many descriptors this process holds, to show a failed open leaked none.
int OpenDescriptorCount();

// Where `actual` first differs from `expected`, for a readable failure.
std::string FirstDifference(std::string_view expected, std::string_view actual);

}  // namespace scrivlet::test_support
