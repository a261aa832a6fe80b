#include "capture/receive_buffer.h"

namespace scrivlet {

namespace {
constexpr char kCR = '\r';
}

void ReceiveBuffer::Clear() {
  data_.clear();
  begin_ = 0;
}

void ReceiveBuffer::Append(std::string_view chunk) {
  const std::size_t held = size();
  if (held + chunk.size() > kLimit) {
    const std::size_t excess = held + chunk.size() - kLimit;
    if (excess >= held) {
      Clear();
    } else {
      begin_ += excess;
    }
  }
  // Reclaim the dropped front once it outweighs the live content: the move
  // costs no more than what was dropped, so it is paid for by earlier input.
  if (begin_ > 0 && begin_ >= size()) Compact();
  data_.append(chunk);
}

std::optional<std::string_view> ReceiveBuffer::TakeNewestLine(std::size_t tail) {
  const std::string_view content = view();
  if (tail > content.size()) tail = content.size();
  const std::size_t search_from = content.size() - tail;
  // Newest CR first: it ends the newest complete line.
  const std::size_t cr_in_tail = content.substr(search_from).rfind(kCR);
  if (cr_in_tail == std::string_view::npos) return std::nullopt;
  const std::size_t last_cr = search_from + cr_in_tail;

  const std::size_t previous_cr =
      last_cr == 0 ? std::string_view::npos : content.rfind(kCR, last_cr - 1);
  const std::size_t line_start = previous_cr == std::string_view::npos ? 0 : previous_cr + 1;
  const std::string_view line = content.substr(line_start, last_cr - line_start);

  // What follows the last CR is the start of the next line; keep only that.
  // The characters stay in data_ until the next Append, so `line` stays valid.
  begin_ += last_cr + 1;
  return line;
}

void ReceiveBuffer::Compact() {
  data_.erase(0, begin_);
  begin_ = 0;
}

}  // namespace scrivlet
