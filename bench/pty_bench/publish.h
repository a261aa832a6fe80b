#pragma once
// Publishing: what sending readings to an MQTT broker costs the program. The
// throughput stream through the program with publishing off, on (the newest
// reading) and on with every line, in turn in the same run; then the time from
// a line's CR written to the port until a subscriber has it.

#include <string>
#include <vector>

#include "pty_bench/common.h"
#include "pty_bench/latency.h"
#include "pty_bench/options.h"
#include "pty_bench/throughput.h"

namespace scrivlet::pty_bench {

struct PublishFigures {
  std::vector<ThroughputRun> off;
  std::vector<ThroughputRun> latest;  // <Topic>/latest only, as by default
  std::vector<ThroughputRun> lines;   // and every line on <Topic>/lines
  LatencyFigures to_subscriber;
  std::string skipped;  // why the part did not run; empty when it did
};

// Runs the publish part against a mosquitto of its own and prints each run.
PublishFigures MeasurePublishing(const Options& o, Failures& failures);

}  // namespace scrivlet::pty_bench
