#include "config/ini_document.h"

#include <algorithm>

#include "base/ascii.h"
#include "config/ini_lines.h"
#include "config/profile_reader.h"

namespace scrivlet {
namespace {

bool IsBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f' || ch == '\x1a';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A name or a value as the profile rules read it: blanks trimmed at both
// ends, then cut at the first NUL (which is no blank, so blanks in front of
// it stay). Fed one character at a time, it keeps only the first `keep`
// characters: a line of any length costs no more than that.
class Field {
 public:
  explicit Field(std::size_t keep) : keep_(keep) {}

  void Add(char ch) {
    if (cut_) return;
    if (!started_) {
      if (IsBlank(ch)) return;
      started_ = true;
    }
    if (ch == '\0') {
      cut_ = true;
      return;
    }
    if (kept_.size() < keep_) kept_.push_back(ch);
    ++length_;
    last_ = ch;
    if (!IsBlank(ch)) {
      nonblank_length_ = length_;
      last_nonblank_ = ch;
    }
  }

  // The length of the text as read, trimmed and cut.
  std::size_t size() const { return cut_ ? length_ : nonblank_length_; }
  // Its last character; only when size() > 0.
  char back() const { return cut_ ? last_ : last_nonblank_; }
  // As much of it as was kept.
  std::string_view kept() const {
    return std::string_view(kept_).substr(0, std::min(size(), kept_.size()));
  }
  // Whether the text as it stood when it was `size` long is `name`.
  bool WasOfSize(std::size_t size, std::string_view name) const {
    return size == name.size() && AsciiEqualNoCase(std::string_view(kept_).substr(0, size), name);
  }
  bool Is(std::string_view name) const { return WasOfSize(size(), name); }

 private:
  std::size_t keep_;
  std::string kept_;
  bool started_ = false;             // past the leading blanks
  bool cut_ = false;                 // a NUL ended it
  std::size_t length_ = 0;           // characters since the leading blanks
  std::size_t nonblank_length_ = 0;  // up to and with the last non-blank one
  char last_ = 0;
  char last_nonblank_ = 0;
};

// One line, looked at as it streams past: a section header ("[" after the
// leading blanks and a "]" somewhere behind it, the name up to the last
// "]"), or a key, "=" and a value; empty when it holds only blanks.
class LineScan {
 public:
  // Outside the section (`keys_wanted` false) only a header can matter, and
  // the first character tells whether the line may be one.
  LineScan(std::string_view section, std::string_view key, bool keys_wanted)
      : keys_wanted_(keys_wanted),
        section_(section.size()),
        key_(key.size()),
        value_(ProfileReader::kMaxValueLength + 1) {}

  void Add(std::string_view text) {
    for (const char ch : text) {
      if (started_ && !bracketed_ && !keys_wanted_) return;
      Add(ch);
    }
  }

  bool empty() const { return !started_; }
  bool IsHeader() const { return closed_; }
  std::size_t section_size() const { return section_size_; }
  const Field& section() const { return section_; }
  const Field& key() const { return key_; }
  bool has_value() const { return has_value_; }

  std::string Value() const {
    std::string_view value = value_.kept();
    // One pair of matching quotes around the value goes.
    const std::size_t size = value_.size();
    if (size >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value_.back() == value.front()) {
      value = value.substr(1, size - 2);
    }
    return std::string(value.substr(0, ProfileReader::kMaxValueLength));
  }

 private:
  void Add(char ch) {
    if (!started_ && !IsBlank(ch)) {
      started_ = true;
      bracketed_ = ch == '[';
      if (bracketed_) {
        AddToKey(ch);
        return;
      }
    }
    if (bracketed_) {
      // The name is what stands before the last "]": as read so far, before
      // this one joins the text behind it.
      if (ch == ']') {
        closed_ = true;
        section_size_ = section_.size();
      }
      section_.Add(ch);
    }
    AddToKey(ch);
  }

  void AddToKey(char ch) {
    if (!keys_wanted_) return;
    if (has_value_) {
      value_.Add(ch);
    } else if (ch == '=') {
      has_value_ = true;
    } else {
      key_.Add(ch);
    }
  }

  const bool keys_wanted_;
  bool started_ = false;
  bool bracketed_ = false;
  bool closed_ = false;
  std::size_t section_size_ = 0;  // the header's name, as it stood at the last "]"
  Field section_;
  Field key_;
  bool has_value_ = false;
  Field value_;
};

}  // namespace

std::optional<std::string> FindIniValue(std::istream& in, std::string_view section,
                                        std::string_view key) {
  const std::string_view wanted_section = Trim(section);
  const std::string_view wanted_key = Trim(key);
  IniLines lines(in);
  std::string text;
  bool in_section = false;
  for (IniLines::Piece piece = IniLines::Piece::kText; piece != IniLines::Piece::kFileEnd;) {
    LineScan line(wanted_section, wanted_key, in_section);
    do {
      piece = lines.Next(text);
      line.Add(text);
    } while (piece == IniLines::Piece::kText);

    if (line.empty()) continue;
    if (line.IsHeader()) {
      // Only the first section of a name counts, as for its keys.
      if (in_section) return std::nullopt;
      in_section = line.section().WasOfSize(line.section_size(), wanted_section);
      continue;
    }
    if (!in_section || !line.key().Is(wanted_key)) continue;
    if (!line.has_value()) return std::nullopt;
    return line.Value();
  }
  return std::nullopt;
}

}  // namespace scrivlet
