#pragma once
// Latency: from a line's CR written to the port until the latest-line file
// holds that line (cat: until the line comes out of cat).

#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pty_bench/common.h"
#include "pty_bench/options.h"
#include "pty_bench/port.h"
#include "support/child_process_linux.h"

namespace scrivlet::pty_bench {

struct LatencyFigures {
  std::vector<double> micros;  // one per line that arrived, in order
  int missed = 0;
};

struct LatencyResults {
  LatencyFigures scrivlet;
  LatencyFigures cat;
};

// The text of the latency part's line `i` ("reading 000042"), sent with CR LF.
std::string LineText(int i);

// When line `i` arrived, or nothing once `deadline` passed without it.
using ArrivalWait =
    std::function<std::optional<SteadyClock::time_point>(int i, SteadyClock::time_point deadline)>;

// Sends warm-up lines and then `o.lines` lines at a steady pace to `reader`
// through `port`, timing each from its CR LF written until `arrived` has it.
LatencyFigures PacedLines(const Options& o, const Port& port, test_support::ChildProcess& reader,
                          const ArrivalWait& arrived);

// The nearest-rank percentile `p` (0 to 1) of `v`; 0 for none.
double Percentile(std::vector<double> v, double p);

// Runs the latency part, cat on `cat_line`, and prints the figures.
LatencyResults MeasureLatency(const Options& o, const termios& cat_line, Failures& failures);

}  // namespace scrivlet::pty_bench
