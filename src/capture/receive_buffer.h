#pragma once
// The receive buffer: received characters that do not yet form a complete
// line. Bounded to the newest 32767 characters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace scrivlet {

class ReceiveBuffer {
 public:
  static constexpr std::size_t kLimit = 32767;

  void Clear();
  std::size_t size() const { return data_.size() - begin_; }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return std::string_view(data_).substr(begin_); }

  // Drops the oldest characters so that the buffer and the chunk together fit
  // the limit, then appends the chunk. A chunk longer than the limit on its
  // own becomes the whole buffer.
  void Append(std::string_view chunk);

  // Takes every complete line (text before a CR) out of the buffer and
  // returns the newest of them, uncleaned. Only the last `tail` characters
  // are searched for a CR: everything older had none when it was appended.
  // The returned view stays valid until the buffer is next changed.
  std::optional<std::string_view> TakeNewestLine(std::size_t tail);

 private:
  void Compact();

  // The content is data_[begin_, end): dropping from the front only moves
  // begin_, so an arrival never copies what waits in the buffer.
  std::string data_;
  std::size_t begin_ = 0;
};

}  // namespace scrivlet
