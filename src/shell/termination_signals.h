#pragma once

#include <signal.h>

#include <functional>
#include <memory>
#include <utility>

#include "base/unique_fd_posix.h"
#include "loop/descriptor_loop_posix.h"

namespace scrivlet {

// SIGTERM, SIGINT and SIGHUP become a call of `on_signal` on the main loop,
// so a service stop or a closed terminal takes the same path as "Exit".
// SIGUSR1, when `on_reopen` is given, becomes a call of it: log rotation asks
// for the capture log to be opened again at its path.
class TerminationSignals {
 public:
  TerminationSignals(DescriptorLoop& loop, std::function<void()> on_signal,
                     std::function<void()> on_reopen = nullptr);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
  struct sigaction saved_[4] = {};  // SIGTERM, SIGINT, SIGHUP, SIGUSR1 as they were
  std::function<void()> on_signal_;
  std::function<void()> on_reopen_;
  std::unique_ptr<DescriptorLoop::Watch> watch_;
};

// What a POSIX desktop does with the signals: the close request, and the log
// rotation once asked for, armed together whenever either changes.
class SignalRequests {
 public:
  explicit SignalRequests(DescriptorLoop& loop) : loop_(loop) {}

  void OnClose(std::function<void()> handler) {
    close_ = std::move(handler);
    Arm();
  }
  void OnLogRotation(std::function<void()> handler) {
    rotation_ = std::move(handler);
    Arm();
  }
  // The signals as they were before; for the end of the desktop.
  void Reset() { signals_.reset(); }

 private:
  void Arm() {
    signals_.reset();
    if (close_) signals_ = std::make_unique<TerminationSignals>(loop_, close_, rotation_);
  }

  DescriptorLoop& loop_;
  std::function<void()> close_;
  std::function<void()> rotation_;
  std::unique_ptr<TerminationSignals> signals_;
};

}  // namespace scrivlet
