#pragma once
// The main thread's loop. Everything the program does runs from it: serial
// arrivals, tray clicks, menu commands, signals. One callback at a time.

#include <exception>
#include <functional>
#include <utility>

#include "base/result.h"

namespace scrivlet {

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs until Quit(). Returns at once when Quit() was called before. Fails
  // only when the loop itself cannot go on (the system refuses to wait);
  // what fails inside a callback goes to the failure handler instead.
  virtual Status Run() = 0;

  // The terminate request: the loop ends once it has handled what is ahead.
  // Any modal loop open at that moment ends too.
  virtual void Quit() = 0;

  // Hands `work` to the main thread from any thread. It runs, through
  // Dispatch, the next time the main thread serves its loop, a modal box's
  // loop included; work handed over after the loop has ended never runs.
  virtual void Post(std::function<void()> work) = 0;

  // Where a failure that escapes a callback goes; the loop then carries on.
  void SetFailureHandler(std::function<void(const std::exception&)> handler) {
    failure_handler_ = std::move(handler);
  }

  // Runs one callback of the loop's; a failure escaping it goes to the
  // failure handler, so none ends the loop or crosses a system frame.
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

}  // namespace scrivlet
