#pragma once
// What the bench sends: a stream that holds every byte value, cut into lines.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace scrivlet::pty_bench {

// Lines of 0 to 99 bytes of every value but CR, each ended by CR or CR LF at
// random; the first line holds every value once, so the stream holds all 256.
// A known last line, so the latest-line file can be checked at the end
// whatever the size; the LF after it starts a line that never ends. Made
// piece by piece, so that a stream of any size costs a piece of memory.
class StreamSource {
 public:
  explicit StreamSource(std::uint64_t size);

  bool done() const { return given_ == size_; }

  // The next at most `max` bytes of the stream; empty once it is all given.
  std::string_view Next(std::size_t max);

 private:
  static constexpr std::string_view kTail = "\rEND OF STREAM\r\n";

  void AppendLine();

  std::uint64_t size_;
  std::mt19937_64 rng_;
  std::string pending_;
  std::string piece_;
  std::uint64_t made_ = 0;  // bytes generated so far, given or pending
  std::uint64_t given_ = 0;
  bool finished_ = false;
};

// The whole stream of `size` bytes at once.
std::string MakeStream(std::uint64_t size);

// What the latest-line file must hold once `stream` has arrived.
std::string ExpectedLatestLine(std::string_view stream);

// Empty when equal, otherwise where and how they differ.
std::string Compare(std::string_view expected, const std::string& path);

}  // namespace scrivlet::pty_bench
