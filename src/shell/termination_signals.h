#pragma once

#include <functional>
#include <memory>

#include "loop/descriptor_loop_posix.h"

namespace scrivlet {

// SIGTERM, SIGINT and SIGHUP become a call of `on_signal` on the main loop,
// so a service stop or a closed terminal takes the same path as "Exit".
class TerminationSignals {
 public:
  TerminationSignals(EventLoop& loop, std::function<void()> on_signal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  int read_fd_ = -1;
  std::function<void()> on_signal_;
  std::unique_ptr<DescriptorLoop::Watch> watch_;
};

}  // namespace scrivlet
