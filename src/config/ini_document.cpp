#include "config/ini_document.h"

#include "config/profile_reader.h"

namespace scrivlet {
namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value.remove_prefix(1);
    value.remove_suffix(1);
  }
  return value;
}

}  // namespace

std::optional<std::string> IniDocument::Find(std::string_view section,
                                             std::string_view key) const {
  std::string_view rest(text_);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  const std::string_view wanted_section = Trim(section);
  const std::string_view wanted_key = Trim(key);

  bool in_section = false;
  bool section_seen = false;
  while (!rest.empty()) {
    const std::size_t eol = rest.find_first_of("\r\n");
    const std::string_view raw = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') continue;

    const std::size_t close = line.front() == '[' ? line.rfind(']') : std::string_view::npos;
    if (close != std::string_view::npos) {
      const std::string_view name = Trim(line.substr(1, close - 1));
      // Only the first section of a name counts, as for its keys.
      if (section_seen) return std::nullopt;
      in_section = EqualNoCase(name, wanted_section);
      section_seen = in_section;
      continue;
    }
    if (!in_section) continue;

    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;  // a name with no value is no key
    const std::string_view name = Trim(line.substr(0, eq));
    if (!EqualNoCase(name, wanted_key)) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    value = Unquote(value);
    if (value.size() > ProfileReader::kMaxValueLength) value = value.substr(0, ProfileReader::kMaxValueLength);
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace scrivlet
