#pragma once
// Soak (only when asked for: it takes minutes): 1 GiB at full speed,
// byte-exact, watching the program's resident memory.

#include <cstdint>
#include <utility>
#include <vector>

#include "pty_bench/common.h"
#include "pty_bench/options.h"

namespace scrivlet::pty_bench {

// How far the resident memory may move, either way, between where it stood
// after the first 64 MiB and the end.
constexpr long long kSoakRssSlackKiB = 1024;

struct SoakFigures {
  std::uint64_t bytes = 0;
  double wall_s = 0;
  double user_s = 0;
  double sys_s = 0;
  std::uint64_t settled_at = 0;  // bytes taken in when the baseline was read
  long long rss_settled_kib = 0;
  long long rss_end_kib = 0;
  long long rss_peak_kib = 0;                                // VmHWM: the most it ever held
  std::vector<std::pair<std::uint64_t, long long>> samples;  // bytes in, VmRSS KiB
  double MBps() const { return static_cast<double>(bytes) / kMB / wall_s; }
  long long growth_kib() const { return rss_end_kib - rss_settled_kib; }
};

// Runs the soak and prints its memory samples.
SoakFigures MeasureSoak(const Options& o, Failures& failures);

}  // namespace scrivlet::pty_bench
