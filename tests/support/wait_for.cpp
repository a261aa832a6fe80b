#include "support/wait_for.h"

#include <thread>

namespace scrivlet::test_support {

bool WaitFor(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit,
             std::chrono::steady_clock::duration interval) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // One last look after the deadline: the condition may have come true
    // during the final sleep.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace scrivlet::test_support
