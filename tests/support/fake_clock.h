#pragma once

#include "capture/clock.h"

namespace scrivlet::test_support {

// A clock the test sets by hand. Wall and monotonic time move independently,
// so a test can set the wall clock back while real time goes on.
class FakeClock : public Clock {
 public:
  DateTime wall{2024, 3, 5, 14, 7, 9, 123};
  std::int64_t monotonic = 1'000'000;

  DateTime LocalNow() override { return wall; }
  std::int64_t MonotonicMilliseconds() override { return monotonic; }

  void Advance(std::int64_t ms) {
    monotonic += ms;
    std::int64_t total =
        ((wall.hour * 60 + wall.minute) * 60 + wall.second) * 1000LL + wall.millisecond + ms;
    wall.millisecond = static_cast<int>(total % 1000);
    total /= 1000;
    wall.second = static_cast<int>(total % 60);
    total /= 60;
    wall.minute = static_cast<int>(total % 60);
    wall.hour = static_cast<int>((total / 60) % 24);
  }
};

}  // namespace scrivlet::test_support
