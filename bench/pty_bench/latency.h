#pragma once
// Latency: from a line's CR written to the port until the latest-line file
// holds that line (cat: until the line comes out of cat).

#include <termios.h>

#include <vector>

#include "pty_bench/common.h"
#include "pty_bench/options.h"

namespace scrivlet::pty_bench {

struct LatencyFigures {
  std::vector<double> micros;  // one per line that arrived, in order
  int missed = 0;
};

struct LatencyResults {
  LatencyFigures scrivlet;
  LatencyFigures cat;
};

// The nearest-rank percentile `p` (0 to 1) of `v`; 0 for none.
double Percentile(std::vector<double> v, double p);

// Runs the latency part, cat on `cat_line`, and prints the figures.
LatencyResults MeasureLatency(const Options& o, const termios& cat_line, Failures& failures);

}  // namespace scrivlet::pty_bench
