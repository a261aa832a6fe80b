/*
 * Supplies the process-wide clock on POSIX: local wall-clock time from CLOCK_REALTIME broken into
 * fields by localtime_r, and a millisecond count from CLOCK_MONOTONIC, both cut down from
 * nanoseconds.
 */
#include <time.h>

#include "capture/clock.h"

namespace scrivlet {
namespace {

class PosixClock final : public Clock {
 public:
  DateTime LocalNow() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    ::localtime_r(&now.tv_sec, &local);
    DateTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second shows as :59
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return t;
  }

  std::int64_t MonotonicMilliseconds() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds are scaled to milliseconds and the nanoseconds truncated: 5 s and 2999999 ns
    // give 5002.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
};

}  // namespace

Clock& SystemClock() {
  static PosixClock clock;
  return clock;
}

}  // namespace scrivlet
