#pragma once
// Splits a settings file into lines of 8-bit text, handed over in pieces of
// at most one read buffer's worth, so that neither the file's size nor the
// length of a line costs memory. The encoding follows the byte-order mark:
// a UTF-8 mark is skipped and the bytes are taken as they are; a UTF-16 file
// (little- or big-endian mark) is converted to UTF-8, so ASCII reads as ASCII
// and other text keeps its characters. CR and LF each end a line.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace scrivlet {

class IniLines {
 public:
  enum class Piece {
    kText,     // more of the current line follows
    kLineEnd,  // the current line ends after this text; the next piece starts a new one
    kFileEnd,  // the file ends, and with it the current line; nothing follows
  };

  explicit IniLines(std::istream& in);

  // Puts the next stretch of the current line into `text` (it may be
  // empty) and says what follows it. Not to be called after kFileEnd.
  Piece Next(std::string& text);

 private:
  enum class Encoding { kUnknown, kBytes, kUtf16Le, kUtf16Be };

  bool Fill();
  void DetectEncoding();
  // Moves text from the buffer into `text`; true once a line end is reached.
  bool TakeBytes(std::string& text);
  bool TakeUtf16(std::string& text);

  std::istream& in_;
  // Not zero-filled: the reader only looks at what a read put there, and a
  // settings file is read once per key.
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  Encoding encoding_ = Encoding::kUnknown;
  int pending_byte_ = -1;             // first half of a UTF-16 unit split by the buffer
  std::uint32_t high_surrogate_ = 0;  // waiting for its low half
};

}  // namespace scrivlet
