#pragma once

#include <signal.h>

#include <functional>
#include <memory>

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

}  // namespace scrivlet
