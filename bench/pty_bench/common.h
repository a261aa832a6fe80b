#pragma once
// What every part of the pseudo-terminal bench uses: its units and limits,
// how it gives up, and the list of what came out wrong.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivlet::pty_bench {

using SteadyClock = std::chrono::steady_clock;

constexpr double kMB = 1e6;  // figures are in decimal megabytes
constexpr std::size_t kLogBlock = 128;
constexpr auto kStartLimit = std::chrono::seconds(10);
// How long a reader may take no bytes at all before the run is given up.
constexpr auto kStallLimit = std::chrono::seconds(10);
constexpr auto kLineLimit = std::chrono::seconds(1);

// The bench cannot go on: the program is missing, will not start, stalls.
class BenchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What came out wrong: said at once, and counted at the end.
struct Failures {
  std::vector<std::string> list;
  void Add(const std::string& what);
};

std::string Errno(const std::string& what);
double Seconds(SteadyClock::duration d);
double Micros(SteadyClock::duration d);
std::optional<std::uint64_t> FileSize(const std::string& path);
// The number after "key:" in a /proc status file; 0 when there is none.
long long StatusField(const std::string& text, const std::string& key);

}  // namespace scrivlet::pty_bench
