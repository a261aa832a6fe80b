#pragma once
// Waiting for something another process or thread does, without a fixed
// sleep: a loaded machine only makes the wait longer, never the test wrong.

#include <chrono>
#include <functional>

namespace scrivlet::test_support {

// Checks `condition` every `interval` until it holds or `limit` has passed;
// returns whether it holds.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::steady_clock::duration limit = std::chrono::seconds(10),
             std::chrono::steady_clock::duration interval = std::chrono::milliseconds(5));

}  // namespace scrivlet::test_support
