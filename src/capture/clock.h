#pragma once

#include <cstdint>

namespace scrivlet {

struct DateTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall-clock time: what a header shows.
  virtual DateTime LocalNow() = 0;
  // Never goes back: what decides when a header is due.
  virtual std::int64_t MonotonicMilliseconds() = 0;
};

Clock& SystemClock();

}  // namespace scrivlet
