/*
 * Feeds IniLines from a 64 KiB buffer: Next refills it through Fill, picks the encoding once from
 * the first bytes, and then hands the buffer to TakeBytes or TakeUtf16, which copy up to a line
 * end and leave pos_ just past it. The members pending_byte_ and high_surrogate_ carry half a
 * UTF-16 unit and half a surrogate pair across buffer boundaries.
 */
#include "config/ini_lines.h"

#include <algorithm>

namespace scrivlet {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsLineEnd(std::uint32_t ch) { return ch == '\r' || ch == '\n'; }

void AppendUtf8(std::uint32_t cp, std::string& out) {
  auto put = [&out](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

}  // namespace

IniLines::IniLines(std::istream& in) : in_(in), buffer_(new char[kBufferSize]) {}

bool IniLines::Fill() {
  // A short read sets the stream's fail state, so the call after the last partial buffer returns
  // false without reading.
  if (!in_) return false;
  in_.read(buffer_.get(), static_cast<std::streamsize>(kBufferSize));
  pos_ = 0;
  end_ = static_cast<std::size_t>(in_.gcount());
  return end_ > 0;
}

void IniLines::DetectEncoding() {
  // A mark split across reads cannot happen: the first read fills the buffer
  // or reaches the end of the file.
  const std::string_view head(buffer_.get() + pos_, std::min<std::size_t>(end_ - pos_, 3));
  if (head.substr(0, 2) == "\xFF\xFE") {
    encoding_ = Encoding::kUtf16Le;
    pos_ += 2;
  } else if (head.substr(0, 2) == "\xFE\xFF") {
    encoding_ = Encoding::kUtf16Be;
    pos_ += 2;
  } else {
    encoding_ = Encoding::kBytes;
    if (head == "\xEF\xBB\xBF") pos_ += 3;
  }
}

IniLines::Piece IniLines::Next(std::string& text) {
  text.clear();
  for (;;) {
    // An empty file never reaches encoding detection and ends at once with kFileEnd and empty
    // text.
    if (pos_ == end_ && !Fill()) break;
    if (encoding_ == Encoding::kUnknown) DetectEncoding();
    const bool ended = encoding_ == Encoding::kBytes ? TakeBytes(text) : TakeUtf16(text);
    if (ended) return Piece::kLineEnd;
    // A whole buffer without a line end: handed over as it is, so that a
    // line of any length costs no more than the buffer.
    if (!text.empty()) return Piece::kText;
  }
  // A surrogate without its partner is no character; half a code unit at
  // the very end is dropped.
  if (high_surrogate_ != 0) {
    high_surrogate_ = 0;
    AppendUtf8(kReplacement, text);
  }
  pending_byte_ = -1;
  return Piece::kFileEnd;
}

bool IniLines::TakeBytes(std::string& text) {
  const char* begin = buffer_.get() + pos_;
  const char* stop = buffer_.get() + end_;
  const char* eol =
      std::find_if(begin, stop, [](char ch) { return IsLineEnd(static_cast<unsigned char>(ch)); });
  text.append(begin, eol);
  if (eol == stop) {
    pos_ = end_;
    return false;
  }
  // Only the one line-end byte is skipped, so "a\r\nb" gives "a", then an empty line, then "b".
  pos_ = static_cast<std::size_t>(eol - buffer_.get()) + 1;
  return true;
}

bool IniLines::TakeUtf16(std::string& text) {
  while (pos_ < end_) {
    const auto byte = static_cast<unsigned char>(buffer_[pos_++]);
    if (pending_byte_ < 0) {
      pending_byte_ = byte;
      continue;
    }
    const auto first = static_cast<std::uint32_t>(pending_byte_);
    pending_byte_ = -1;
    const std::uint32_t unit =
        encoding_ == Encoding::kUtf16Le ? (byte << 8) | first : (first << 8) | byte;
    if (high_surrogate_ != 0) {
      const std::uint32_t high = high_surrogate_;
      high_surrogate_ = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // High half 0xD83D and low half 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), text);
        continue;
      }
      // A high half without its low half becomes U+FFFD, and the unit at hand is still handled
      // below as a character of its own.
      AppendUtf8(kReplacement, text);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
    } else if (IsLineEnd(unit)) {
      return true;
    } else {
      // A low half with no high half before it is no character either.
      AppendUtf8(unit >= 0xDC00 && unit <= 0xDFFF ? kReplacement : unit, text);
    }
  }
  return false;
}

}  // namespace scrivlet
