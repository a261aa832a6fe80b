#include "capture/receive_buffer.h"

#include <algorithm>

namespace scrivlet {

namespace {
constexpr char kCR = '\r';
constexpr char kLF = '\n';
}  // namespace

void ReceiveBuffer::Clear() {
  data_.clear();
  begin_ = 0;
  unsearched_ = 0;
  after_cr_ = false;
}

void ReceiveBuffer::DropPartialLine() {
  Clear();
  after_cr_ = true;
}

bool ReceiveBuffer::IsEnding(char ch) const {
  switch (line_end_) {
    case LineEnd::kCR:
      return ch == kCR;
    case LineEnd::kLF:
      return ch == kLF;
    case LineEnd::kAny:
      return ch == kCR || ch == kLF;
  }
  return false;
}

void ReceiveBuffer::Append(std::string_view chunk) {
  if (chunk.empty()) return;
  // The LF of a CR LF split across two chunks: the CR ended the line.
  if (line_end_ == LineEnd::kAny && after_cr_ && empty() && chunk.front() == kLF) {
    chunk.remove_prefix(1);
  }
  after_cr_ = false;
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
  unsearched_ = std::min(unsearched_ + chunk.size(), size());
}

std::optional<std::string_view> ReceiveBuffer::TakeNewestLine() {
  const std::string_view content = view();
  const std::size_t search_from = content.size() - std::min(unsearched_, content.size());
  unsearched_ = 0;
  // Newest ending first: it ends the newest complete line.
  std::size_t last = std::string_view::npos;
  for (std::size_t i = content.size(); i > search_from; --i) {
    if (IsEnding(content[i - 1])) {
      last = i - 1;
      break;
    }
  }
  if (last == std::string_view::npos) return std::nullopt;

  // The ending that the newest line stands behind, and where that line starts.
  std::size_t line_end = last;
  std::size_t rest = last + 1;
  if (line_end_ == LineEnd::kAny && content[last] == kLF && last > 0 && content[last - 1] == kCR) {
    line_end = last - 1;  // CR LF is one ending
  }
  if (line_end_ == LineEnd::kAny && content[last] == kCR) after_cr_ = true;
  std::size_t line_start = 0;
  for (std::size_t i = line_end; i > 0; --i) {
    if (IsEnding(content[i - 1])) {
      line_start = i;
      break;
    }
  }
  const std::string_view line = content.substr(line_start, line_end - line_start);

  // What follows the last ending is the start of the next line; keep only
  // that. The characters stay in data_ until the next Append, so `line`
  // stays valid.
  begin_ += rest;
  return line;
}

void ReceiveBuffer::Compact() {
  data_.erase(0, begin_);
  begin_ = 0;
}

}  // namespace scrivlet
