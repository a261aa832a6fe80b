#pragma once
// The bench's command line.

#include <cstdint>
#include <string>

namespace scrivlet::pty_bench {

struct Options {
  std::string program;
  std::string publisher_module;  // empty: none; the publish part is then skipped
  std::uint64_t stream_bytes = 64ull << 20;
  int runs = 3;
  int lines = 2000;
  int warmup_lines = 20;
  int interval_us = 2000;
  int idle_seconds = 10;
  bool throughput = true;
  bool latency = true;
  bool idle = true;
  bool publish = true;
  bool soak = false;
  std::uint64_t soak_bytes = 1ull << 30;
  std::string tmpdir;
  std::string attach;
  bool keep = false;
};

// Throws BenchError on a bad command line; prints the usage and ends the
// process for --help.
Options ParseOptions(int argc, char** argv);

}  // namespace scrivlet::pty_bench
