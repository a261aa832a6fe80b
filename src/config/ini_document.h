#pragma once
// Our own INI reader, with the observable rules of the Windows profile
// functions: section and key names match without regard to case, blanks
// around names and values are trimmed, the first of two equal sections or
// keys counts, ";" starts a comment line, CRLF and LF both end lines, a UTF-8
// byte-order mark is skipped, a value is cut at 2047 characters and one pair
// of matching surrounding quotes is removed.

#include <optional>
#include <string>
#include <string_view>

namespace scrivlet {

class IniDocument {
 public:
  explicit IniDocument(std::string text) : text_(std::move(text)) {}

  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

 private:
  std::string text_;
};

}  // namespace scrivlet
