#pragma once
// The main thread's loop. Everything the program does runs from it: serial
// arrivals, tray clicks, menu commands, signals. One callback at a time.

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace scrivlet {

class EventLoop {
 public:
  // A registration of a descriptor with the loop; ends with the object.
  class Watch {
   public:
    virtual ~Watch() = default;
    // A disabled watch calls nothing; re-enabling picks up a descriptor that
    // became ready meanwhile (the watch is level-triggered).
    virtual void SetEnabled(bool enabled) = 0;
  };

  virtual ~EventLoop() = default;

  // Calls `ready` on the loop's thread whenever `fd` is readable, hung up or
  // in error, until the watch is disabled or destroyed. The callback must
  // consume the condition or disable the watch, or it is called again.
  virtual std::unique_ptr<Watch> WatchReadable(int fd, std::function<void()> ready) = 0;

  // Runs until Quit(). Returns at once when Quit() was called before.
  virtual void Run() = 0;

  // The terminate request: the loop ends once it has handled what is ahead.
  // Any modal loop open at that moment ends too.
  virtual void Quit() = 0;

  // Where a failure that escapes a callback goes; the loop then carries on.
  void SetFailureHandler(std::function<void(const std::exception&)> handler) {
    failure_handler_ = std::move(handler);
  }

 protected:
  // Every callback runs through here, so no failure ends the loop.
  void Dispatch(const std::function<void()>& callback) {
    try {
      callback();
    } catch (const std::exception& failure) {
      if (failure_handler_) failure_handler_(failure);
    }
  }

 private:
  std::function<void(const std::exception&)> failure_handler_;
};

// A loop over poll(2), for the headless mode and for tests.
std::unique_ptr<EventLoop> MakePollEventLoop();

}  // namespace scrivlet
