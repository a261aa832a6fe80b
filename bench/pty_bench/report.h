#pragma once
// What the bench prints around its parts: the machine first, and at the end
// a summary of every part that ran beside its target.

#include <optional>

#include "pty_bench/common.h"
#include "pty_bench/idle.h"
#include "pty_bench/latency.h"
#include "pty_bench/options.h"
#include "pty_bench/publish.h"
#include "pty_bench/soak.h"
#include "pty_bench/throughput.h"

namespace scrivlet::pty_bench {

// The figures of the parts that ran.
struct Results {
  std::optional<ThroughputFigures> throughput;
  std::optional<LatencyResults> latency;
  std::optional<IdleFigures> idle;
  std::optional<PublishFigures> publish;
  std::optional<SoakFigures> soak;
};

void PrintMachine(const Options& o);

// Prints the summary and what came out wrong; returns the exit code.
int PrintSummary(const Options& o, const Results& r, const Failures& failures);

}  // namespace scrivlet::pty_bench
