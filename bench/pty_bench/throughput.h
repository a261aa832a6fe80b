#pragma once
// Throughput: a long stream written as fast as the port takes it, through
// the program and through cat in turn.

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pty_bench/common.h"
#include "pty_bench/options.h"
#include "pty_bench/port.h"

namespace scrivlet::pty_bench {

// Where a reader's time went, summed over its threads: on a CPU, runnable but
// waiting for one, and (the rest of the wall time) asleep. A slow run with
// little time on the CPU is waiting for something, not working.
struct SchedSample {
  double on_cpu_s = 0;
  double queued_s = 0;
  long long voluntary = 0;
  long long involuntary = 0;

  SchedSample operator-(const SchedSample& earlier) const;
};

struct ThroughputRun {
  double wall_s = 0;
  double user_s = 0;
  double sys_s = 0;
  std::uint64_t bytes = 0;
  SchedSample sched;  // over the stream only
  WriterCost writer;
  long long rss_peak_kib = 0;  // VmHWM before the reader ended; 0 for cat
  double MBps() const { return static_cast<double>(bytes) / kMB / wall_s; }
  double CpuPerMB() const { return (user_s + sys_s) / (static_cast<double>(bytes) / kMB); }
};

struct ThroughputFigures {
  std::vector<ThroughputRun> scrivlet;
  std::vector<ThroughputRun> cat;
  termios scrivlet_line = RawLine();  // as the program set it
  termios cat_line = RawLine();       // as cat read with it
};

// One run of the program on `stream`, checked byte-exact; `seen_line` gets
// the line settings it chose, `more_settings` goes to its settings file.
ThroughputRun ScrivletThroughput(const Options& o, const std::string& stream, termios& seen_line,
                                 Failures& failures, const std::string& more_settings = "");

// Prints run `number` of `reader`: its rate, its CPU and where its time went.
void PrintRun(int number, const char* reader, const ThroughputRun& r);

// Runs the throughput part and prints each run.
ThroughputFigures MeasureThroughput(const Options& o, Failures& failures);

}  // namespace scrivlet::pty_bench
