// Waiting for a lost COM port on Windows: a try every second, from a thread
// that sleeps in between and hands each try to the main thread. Wine sends no
// arrival notification for a port on a pseudo-terminal, so the slow retry is
// what brings the port back there; on Windows it costs one open a second.

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/unique_handle_win32.h"
#include "loop/event_loop.h"
#include "serial/device_return_wait.h"

namespace scrivlet {
namespace {

constexpr DWORD kRetryMs = 1000;

class RetryReturnWait final : public DeviceReturnWait {
 public:
  RetryReturnWait(EventLoop& loop, UniqueHandle stop, std::function<bool()> attempt)
      : loop_(loop),
        attempt_(std::move(attempt)),
        shared_(std::make_shared<Shared>()),
        stop_(std::move(stop)) {
    shared_->watch = this;
    thread_ = std::thread([this] { Run(); });
  }

  // Runs on the main thread, possibly inside the attempt; the thread never
  // waits for the main thread, so joining it here cannot lock up.
  ~RetryReturnWait() override {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->watch = nullptr;
    }
    ::SetEvent(stop_.get());
    thread_.join();
  }

 private:
  // What the try handed to the main thread needs; it may run after the watch
  // has gone.
  struct Shared {
    std::mutex mutex;
    RetryReturnWait* watch = nullptr;
    bool pending = false;  // a try handed over and not yet run
  };

  void Run() {
    DWORD wait = 0;  // the first try at once
    while (::WaitForSingleObject(stop_.get(), wait) == WAIT_TIMEOUT) {
      wait = kRetryMs;
      {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // A main thread held up (a box, a long delivery) gets one try, not a
        // pile of them.
        if (shared_->pending) continue;
        shared_->pending = true;
      }
      loop_.Post([shared = shared_] { Try(shared); });
    }
  }

  static void Try(const std::shared_ptr<Shared>& shared) {
    RetryReturnWait* watch;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->pending = false;
      watch = shared->watch;
    }
    if (watch == nullptr) return;
    // A copy: the attempt may destroy the watch and its members with it.
    const std::function<bool()> attempt = watch->attempt_;
    attempt();
  }

  EventLoop& loop_;
  std::function<bool()> attempt_;
  std::shared_ptr<Shared> shared_;
  UniqueHandle stop_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<DeviceReturnWait>> WaitForDeviceReturn(EventLoop& loop,
                                                              const SerialLinkRequest& request,
                                                              std::function<bool()> attempt) {
  UniqueHandle stop(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!stop) {
    Error failed = LastWin32Error();
    failed.text = request.port_name + ": cannot wait for the port (" + failed.text + ")";
    return failed;
  }
  return std::unique_ptr<DeviceReturnWait>(
      std::make_unique<RetryReturnWait>(loop, std::move(stop), std::move(attempt)));
}

}  // namespace scrivlet
