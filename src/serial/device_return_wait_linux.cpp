// Waiting for a lost device on Linux: inotify on every directory that its
// path runs through (the path's own, and that of each symbolic link's target,
// so a by-id name or a socat link counts as much as the device node), and on
// the device itself while it is there but cannot be opened. No timer while
// nothing happens: the process sleeps until something in those places
// changes.
//
// A holder letting go is told (its close) before the kernel has dropped its
// lock or exclusive mode: an attempt right then may still find the device
// taken. Only then a few more attempts follow, 1 ms after it and doubling up
// to half a second in all, so that the device is opened within about a
// millisecond of being free.

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/unique_fd_posix.h"
#include "loop/descriptor_loop_posix.h"
#include "serial/device_return_wait.h"
#include "serial/serial_text.h"

namespace scrivlet {
namespace {

namespace fs = std::filesystem;

// A name appearing, going or changing owner and mode; the directory itself
// going.
constexpr std::uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The device there but refused: a holder letting go, a new owner or mode.
constexpr std::uint32_t kDeviceEvents =
    IN_ATTRIB | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// Symbolic links followed at most, as the kernel does.
constexpr int kMaxLinkHops = 40;
// Attempts in a row while things keep changing under them, before waiting
// for the next change.
constexpr int kMaxRounds = 50;
// The attempts after a holder's close, in milliseconds after the one before.
constexpr long kLetGoRetries[] = {1, 2, 4, 8, 16, 32, 64, 128, 256};

fs::path ExistingDirectory(fs::path dir) {
  std::error_code ec;
  while (!dir.empty() && !fs::is_directory(dir, ec)) {
    const fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  return dir.empty() ? fs::path(".") : dir;
}

// The directories whose changes can bring `path` back, nearest existing
// ancestor standing in for a directory that has gone too (by-id goes with
// the last device).
std::vector<std::string> DirectoriesOf(const std::string& path) {
  std::vector<std::string> dirs;
  fs::path at(path);
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    dirs.push_back(ExistingDirectory(at.parent_path()).string());
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) break;
    at = (target.is_absolute() ? target : at.parent_path() / target).lexically_normal();
  }
  return dirs;
}

class InotifyReturnWait final : public DeviceReturnWait {
 public:
  InotifyReturnWait(DescriptorLoop& loop, std::string path, UniqueFd inotify,
                    std::function<bool()> attempt)
      : path_(std::move(path)), attempt_(std::move(attempt)), inotify_(std::move(inotify)) {
    watch_ = loop.WatchReadable(inotify_.get(), [this] { OnEvents(); });
    timer_.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (timer_) timer_watch_ = loop.WatchReadable(timer_.get(), [this] { OnTimer(); });
    // The device may be back already: the first look comes from the loop.
    loop.Post([this, alive = std::weak_ptr<void>(alive_)] {
      if (!alive.expired()) Look();
    });
  }

  ~InotifyReturnWait() override {
    timer_watch_.reset();
    watch_.reset();
    // Closing an inotify instance waits for the kernel's grace period, 15 ms
    // and more on a busy machine: the port just opened again would not be
    // read meanwhile. Another thread closes it.
    const int fd = inotify_.Release();
    try {
      std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
      ::close(fd);
    }
  }

 private:
  void OnEvents() {
    // What changed does not matter, only that something did.
    (void)Changed();
    const bool let_go = let_go_;
    if (Look() && let_go) Retry(0);
  }

  void OnTimer() {
    std::uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(timer_.get(), &expirations, sizeof expirations);
    const std::size_t step = retry_ + 1;
    if (Look() && step < std::size(kLetGoRetries)) Retry(step);
  }

  void Retry(std::size_t step) {
    if (!timer_) return;
    retry_ = step;
    itimerspec when{};
    when.it_value.tv_nsec = kLetGoRetries[step] * 1000000L;
    ::timerfd_settime(timer_.get(), 0, &when, nullptr);
  }

  // Watches set up first, attempt second: a change in between is queued and
  // not missed. `attempt_` may destroy this watch. True while it waits on.
  bool Look() {
    const std::weak_ptr<void> alive = alive_;
    const std::function<bool()> attempt = attempt_;
    for (int round = 0; round < kMaxRounds; ++round) {
      Arm();
      if (attempt() || alive.expired()) return false;
      if (!Changed()) return true;
    }
    return true;
  }

  void Arm() {
    std::map<std::string, std::uint32_t> wanted;
    for (const auto& dir : DirectoriesOf(path_)) wanted[dir] |= kDirectoryEvents;
    struct stat device {};
    if (::stat(path_.c_str(), &device) == 0 && !S_ISDIR(device.st_mode))
      wanted[path_] |= kDeviceEvents;

    std::set<int> armed;
    for (const auto& [place, events] : wanted) {
      // A place that cannot be watched (the watch limit reached) is left out:
      // the others may still tell.
      const int wd = ::inotify_add_watch(inotify_.get(), place.c_str(), events);
      if (wd >= 0) armed.insert(wd);
    }
    for (const int wd : armed_) {
      if (armed.count(wd) == 0) ::inotify_rm_watch(inotify_.get(), wd);
    }
    armed_ = std::move(armed);
  }

  // Reads every queued event. True when something changed that was not our
  // own attempt: its open and close of the device cancel out, while a holder
  // letting go closes without an open.
  bool Changed() {
    bool changed = false;
    int opens = 0;
    int closes = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        at += static_cast<ssize_t>(sizeof event + event.len);
        if ((event.mask & IN_Q_OVERFLOW) != 0) changed = true;
        // A watch dropped by Arm says goodbye; that is no change.
        if (armed_.count(event.wd) == 0) continue;
        if ((event.mask & IN_OPEN) != 0) ++opens;
        if ((event.mask & IN_CLOSE) != 0) ++closes;
        if ((event.mask & ~(IN_OPEN | IN_CLOSE | IN_ISDIR)) != 0) changed = true;
      }
    }
    let_go_ = closes > opens;
    return changed || let_go_;
  }

  std::string path_;
  std::function<bool()> attempt_;
  UniqueFd inotify_;
  std::set<int> armed_;  // watch descriptors
  std::unique_ptr<DescriptorLoop::Watch> watch_;
  UniqueFd timer_;
  std::unique_ptr<DescriptorLoop::Watch> timer_watch_;
  std::size_t retry_ = 0;
  bool let_go_ = false;  // the last events read held a close of another program's
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace

Result<std::unique_ptr<DeviceReturnWait>> WaitForDeviceReturn(DescriptorLoop& loop,
                                                              const SerialLinkRequest& request,
                                                              std::function<bool()> attempt) {
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) {
    Error failed = SystemError(errno);
    failed.text = DeviceErrorText(request.path, "cannot wait for it: " + failed.text);
    return failed;
  }
  return std::unique_ptr<DeviceReturnWait>(std::make_unique<InotifyReturnWait>(
      loop, request.path, std::move(inotify), std::move(attempt)));
}

}  // namespace scrivlet
