#include "serial_test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace scrivlet::test_support {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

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
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      }) {
  if (holder_.status() != 'y') {
    Release();
    throw std::runtime_error("the holder could not take " + path);
  }
}

std::string AllByteValues(int rounds) {
  std::string bytes;
  for (int r = 0; r < rounds; ++r) {
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<char>(v));
  }
  return bytes;
}

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

std::string FirstDifference(std::string_view expected, std::string_view actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  if (at == expected.size() && at == actual.size()) return "none";
  std::ostringstream text;
  text << "at byte " << at << " of " << expected.size() << " expected, " << actual.size()
       << " received";
  if (at < expected.size() && at < actual.size()) {
    text << " (expected 0x" << std::hex << (static_cast<unsigned>(expected[at]) & 0xFF)
         << ", got 0x" << (static_cast<unsigned>(actual[at]) & 0xFF) << ")";
  }
  return text.str();
}

}  // namespace scrivlet::test_support
