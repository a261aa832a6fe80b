#pragma once
// The receive buffer: received characters that do not yet form a complete
// line. Bounded to the newest 32767 characters.
//
// What ends a line is the LineEnd rule. With the default, CR, an instrument
// that ends its lines with CR LF still gives clean lines: the LF after a CR
// stays in the buffer as the first character of the next line, and the line
// cleaner removes every LF. With kAny, CR LF is one ending: an LF right
// after a CR, in the same chunk or the next, ends no line of its own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/line_end.h"

namespace scrivlet {

class ReceiveBuffer {
 public:
  static constexpr std::size_t kLimit = 32767;

  explicit ReceiveBuffer(LineEnd line_end = LineEnd::kCR) : line_end_(line_end) {}

  void Clear();
  // A gap in the stream (the port was lost): the line begun before it is
  // dropped. An LF first after the gap, which may be the rest of a CR LF, is
  // not taken for an empty line under kAny.
  void DropPartialLine();
  std::size_t size() const { return data_.size() - begin_; }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return std::string_view(data_).substr(begin_); }

  // Drops the oldest characters so that the buffer and the chunk together fit
  // the limit, then appends the chunk. A chunk longer than the limit on its
  // own becomes the whole buffer.
  void Append(std::string_view chunk);

  // Takes every complete line out of the buffer and returns the newest of
  // them, without its ending, uncleaned. Only what was appended since the
  // last call is searched for an ending: everything older had none. The
  // returned view stays valid until the buffer is next changed.
  std::optional<std::string_view> TakeNewestLine();

  // The same, and every complete line it takes out, oldest first, goes to
  // `each` (for a reader who wants every line, not only the newest).
  template <class Each>
  std::optional<std::string_view> TakeEveryLine(Each&& each) {
    const std::string_view before = view();
    const std::size_t held = before.size();
    const auto newest = TakeNewestLine();
    if (!newest) return newest;
    // Everything up to the newest line's end was taken: cut it into lines.
    const std::size_t taken = held - size();
    std::size_t start = 0;
    for (std::size_t at = 0; at < taken;) {
      if (!IsEnding(before[at])) {
        ++at;
        continue;
      }
      each(before.substr(start, at - start));
      at += EndingLength(before, at);
      start = at;
    }
    return newest;
  }

 private:
  void Compact();
  bool IsEnding(char ch) const;
  // 2 for a CR LF under kAny, 1 otherwise; `at` is an ending in `text`.
  std::size_t EndingLength(std::string_view text, std::size_t at) const {
    return line_end_ == LineEnd::kAny && text[at] == '\r' && at + 1 < text.size() &&
                   text[at + 1] == '\n'
               ? 2
               : 1;
  }

  LineEnd line_end_;
  // The content is data_[begin_, end): dropping from the front only moves
  // begin_, so an arrival never copies what waits in the buffer.
  std::string data_;
  std::size_t begin_ = 0;
  std::size_t unsearched_ = 0;  // characters at the end not yet searched for an ending
  bool after_cr_ = false;       // kAny: the last line taken ended with a CR
};

}  // namespace scrivlet
