#pragma once

#include <signal.h>

#include <functional>
#include <memory>

#include "base/unique_fd_posix.h"
#include "loop/descriptor_loop_posix.h"

namespace scrivlet {

// SIGTERM, SIGINT and SIGHUP become a call of `on_signal` on the main loop,
// so a service stop or a closed terminal takes the same path as "Exit".
class TerminationSignals {
 public:
  TerminationSignals(DescriptorLoop& loop, std::function<void()> on_signal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
  struct sigaction saved_[3] = {};  // SIGTERM, SIGINT, SIGHUP as they were
  std::function<void()> on_signal_;
  std::unique_ptr<DescriptorLoop::Watch> watch_;
};

}  // namespace scrivlet
