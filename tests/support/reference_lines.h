#pragma once
// The receive buffer and the lines it yields, written down the plain way for
// tests to hold the engine against: the text received since the last line
// end, bounded as a whole per arrival, then cut into lines front to back by
// the line-end rule; and the cleaning, one character at a time.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/line_end.h"
#include "capture/receive_buffer.h"

namespace scrivlet::test_support {

class ReferenceLines {
 public:
  explicit ReferenceLines(LineEnd line_end) : line_end_(line_end) {}

  // One arrival: returns the newest line it completed, without its ending
  // and uncleaned, if it completed any.
  std::optional<std::string> Arrive(std::string_view chunk) {
    if (chunk.empty()) return std::nullopt;
    // The LF of a CR LF whose CR ended the last line, one arrival earlier.
    if (line_end_ == LineEnd::kAny && ended_by_cr_ && rx_.empty() && chunk.front() == '\n') {
      chunk.remove_prefix(1);
    }
    ended_by_cr_ = false;
    const std::size_t held = rx_.size();
    rx_ += chunk;
    const std::size_t keep = std::max(ReceiveBuffer::kLimit, chunk.size());
    const std::size_t cut = rx_.size() > keep ? rx_.size() - keep : 0;
    rx_.erase(0, cut);

    // What was held before had no line end (every line went out with the
    // arrival that ended it), so the search starts with the chunk.
    std::optional<std::string> newest;
    std::size_t start = 0;
    for (std::size_t at = held - std::min(held, cut); at < rx_.size();) {
      const std::size_t ending = EndingAt(at);
      if (ending == 0) {
        ++at;
        continue;
      }
      newest = rx_.substr(start, at - start);
      ended_by_cr_ = ending == 1 && rx_[at] == '\r';
      at += ending;
      start = at;
    }
    rx_.erase(0, start);
    return newest;
  }

  // The port was lost: what was begun before is dropped, and an LF first
  // after the gap (maybe the rest of a CR LF) ends no empty line under kAny.
  void MarkGap() {
    rx_.clear();
    ended_by_cr_ = true;
  }

  const std::string& rx() const { return rx_; }

 private:
  // How many characters of line ending start at `at`: 0, 1 or (CR LF) 2.
  std::size_t EndingAt(std::size_t at) const {
    const char ch = rx_[at];
    switch (line_end_) {
      case LineEnd::kCR:
        return ch == '\r' ? 1 : 0;
      case LineEnd::kLF:
        return ch == '\n' ? 1 : 0;
      case LineEnd::kAny:
        if (ch == '\r') return at + 1 < rx_.size() && rx_[at + 1] == '\n' ? 2 : 1;
        return ch == '\n' ? 1 : 0;
    }
    return 0;
  }

  LineEnd line_end_;
  std::string rx_;
  bool ended_by_cr_ = false;  // the newest line so far ended with a lone CR
};

// A line as the latest-line file gets it: LFs gone, other control
// characters turned into spaces.
inline std::string Cleaned(std::string_view line) {
  std::string out;
  for (const char ch : line) {
    if (ch == '\n') continue;
    out += static_cast<unsigned char>(ch) < 32 ? ' ' : ch;
  }
  return out;
}

}  // namespace scrivlet::test_support
