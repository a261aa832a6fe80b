#pragma once
// Idle: the program's CPU time and wake-ups while nothing arrives.

#include "pty_bench/common.h"
#include "pty_bench/options.h"

namespace scrivlet::pty_bench {

struct ProcessCounters {
  long long utime = 0;
  long long stime = 0;
  long long voluntary = 0;     // main thread, /proc/PID/status
  long long involuntary = 0;   // main thread
  long long all_switches = 0;  // every thread, /proc/PID/task/*/status
  int threads = 0;
};

struct IdleFigures {
  ProcessCounters before;
  ProcessCounters after;
  double window_s = 0;
  long ticks_per_second = 100;
};

// Runs the idle part and prints the counters.
IdleFigures MeasureIdle(const Options& o, Failures& failures);

}  // namespace scrivlet::pty_bench
