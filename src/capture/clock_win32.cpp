/*
 * Supplies the process-wide clock on Windows: GetLocalTime's fields copied into a DateTime, and
 * GetTickCount64's milliseconds as the monotonic count.
 */
#include <windows.h>

#include "capture/clock.h"

namespace scrivlet {
namespace {

class Win32Clock final : public Clock {
 public:
  DateTime LocalNow() override {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    DateTime t;
    t.year = now.wYear;
    t.month = now.wMonth;
    t.day = now.wDay;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    t.millisecond = now.wMilliseconds;
    return t;
  }

  std::int64_t MonotonicMilliseconds() override {
    return static_cast<std::int64_t>(::GetTickCount64());
  }
};

}  // namespace

Clock& SystemClock() {
  // Built once, on the first call; every caller shares it.
  static Win32Clock clock;
  return clock;
}

}  // namespace scrivlet
