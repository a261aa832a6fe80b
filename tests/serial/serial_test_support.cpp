/*
 * Test helpers around the descriptor loop. LoopTimer arms a one-shot timerfd whose readiness the
 * loop turns into a single callback. Watchdog builds on it to record a failure and quit a loop
 * that outlives its limit. DeviceHolder has a child process open and lock a device.
 * OpenDescriptorCount lists this process's descriptors to compare before and after an open.
 */
#include "serial_test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace scrivlet::test_support {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Splits milliseconds into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
timespec AsKernelTime(std::chrono::milliseconds ms) {
  return timespec{static_cast<time_t>(ms.count() / 1000),
                  static_cast<long>(ms.count() % 1000) * 1000000L};
}

}  // namespace

LoopTimer::LoopTimer(DescriptorLoop& loop, std::chrono::milliseconds after,
                     std::function<void()> fire)
    : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)), fire_(std::move(fire)) {
  if (!fd_) Fail("timerfd_create");
  itimerspec timing{};
  // A zero time would disarm the timer instead of firing at once.
  timing.it_value = AsKernelTime(std::max(after, std::chrono::milliseconds(1)));
  if (::timerfd_settime(fd_.get(), 0, &timing, nullptr) != 0) Fail("timerfd_settime");
  // Reading drains the expiration count so the descriptor stops being readable, and the watch is
  // disabled before `fire_` so it runs once.
  watch_ = loop.WatchReadable(fd_.get(), [this] {
    std::uint64_t expirations = 0;
    if (::read(fd_.get(), &expirations, sizeof expirations) != sizeof expirations) return;
    watch_->SetEnabled(false);
    fire_();
  });
}

Watchdog::Watchdog(DescriptorLoop& loop, std::chrono::milliseconds limit)
    : timer_(loop, limit, [running = &loop] {
        ADD_FAILURE() << "the loop was still running after its time limit";
        running->Quit();
      }) {}

DeviceHolder::DeviceHolder(const std::string& path)
    : holder_([&path] {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The child answers 'y' only when both the open and the non-blocking exclusive flock
        // succeed.
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      }) {
  if (holder_.status() != 'y') {
    Release();
    throw std::runtime_error("the holder could not take " + path);
  }
}

int OpenDescriptorCount() {
  int count = 0;
  // The iterator's own descriptor is counted too, so two calls compare equal when nothing else
  // changed.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

}  // namespace scrivlet::test_support
