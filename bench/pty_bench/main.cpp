// The whole program on a pseudo-terminal, measured beside cat reading the
// same kind of port in the same run. cat does nothing but copy, so it is the
// floor; absolute figures drift from run to run on a shared machine, the
// ratios between the two hold. Three figures, and a soak on request:
//   throughput  a long stream of every byte value, cut into lines, written as
//               fast as the port takes it: MB/s and CPU seconds per MB;
//   latency     from a line's CR written to the port until the latest-line
//               file holds that line (cat: until the line comes out of cat);
//   idle        CPU time and wake-ups while nothing arrives;
//   publish     the throughput stream with publishing to an MQTT broker (a
//               mosquitto of its own) off and on in turn, and from a line's
//               CR to a subscriber's message;
//   soak        (only when asked for: it takes minutes) 1 GiB at full speed,
//               byte-exact, watching the program's resident memory, which
//               must end within 1 MiB of where it stood after the first 64 MiB.
// This prints figures; it is not a test, and no figure makes it fail. Exit
// code 1 means something came out wrong (a reader lost or changed bytes, a
// line never showed, the program did not end cleanly, its memory grew during
// the soak), 2 that the bench could not run at all (program missing, port
// never opened).
//
// Each part has a file of its own here (throughput, latency, idle, publish,
// soak),
// beside what they share: the command line (options), the port and the
// writer (port), the program and cat as readers (readers), the stream
// (stream), and the summary (report).

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "pty_bench/common.h"
#include "pty_bench/idle.h"
#include "pty_bench/latency.h"
#include "pty_bench/options.h"
#include "pty_bench/port.h"
#include "pty_bench/publish.h"
#include "pty_bench/report.h"
#include "pty_bench/soak.h"
#include "pty_bench/throughput.h"

namespace scrivlet::pty_bench {
namespace {

int Run(const Options& o) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  PrintMachine(o);
  Failures failures;
  Results results;
  if (o.throughput) results.throughput = MeasureThroughput(o, failures);
  if (o.latency) {
    // cat reads the line the program chose, when there was a throughput run.
    const termios cat_line = results.throughput ? results.throughput->cat_line : RawLine();
    results.latency = MeasureLatency(o, cat_line, failures);
  }
  if (o.idle) results.idle = MeasureIdle(o, failures);
  if (o.publish) results.publish = MeasurePublishing(o, failures);
  if (o.soak) results.soak = MeasureSoak(o, failures);
  return PrintSummary(o, results, failures);
}

}  // namespace
}  // namespace scrivlet::pty_bench

int main(int argc, char** argv) {
  using namespace scrivlet::pty_bench;
  try {
    return Run(ParseOptions(argc, argv));
  } catch (const std::exception& e) {
    // BenchError, or a helper that could not do its part: either way the
    // bench cannot go on.
    std::fflush(stdout);
    std::fprintf(stderr, "scrivlet_pty_bench: error: %s\n", e.what());
    return 2;
  }
}
