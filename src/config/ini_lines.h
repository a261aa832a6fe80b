#pragma once
// Splits a settings file into lines of 8-bit text, one line in memory at a
// time, whatever the file's size. The encoding follows the byte-order mark:
// a UTF-8 mark is skipped and the bytes are taken as they are; a UTF-16 file
// (little- or big-endian mark) is converted to UTF-8, so ASCII reads as ASCII
// and other text keeps its characters. CR and LF each end a line.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace scrivlet {

class IniLines {
 public:
  explicit IniLines(std::istream& in);

  // The next line without its end; false after the last one.
  bool Next(std::string& line);

 private:
  enum class Encoding { kUnknown, kBytes, kUtf16Le, kUtf16Be };

  bool Fill();
  void DetectEncoding();
  // Moves text from the buffer into `line`; true once a line end is reached.
  bool TakeBytes(std::string& line);
  bool TakeUtf16(std::string& line);

  std::istream& in_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  Encoding encoding_ = Encoding::kUnknown;
  int pending_byte_ = -1;             // first half of a UTF-16 unit split by the buffer
  std::uint32_t high_surrogate_ = 0;  // waiting for its low half
};

}  // namespace scrivlet
