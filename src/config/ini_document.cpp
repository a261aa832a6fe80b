#include "config/ini_document.h"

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

// Names and values are zero-terminated strings to the Windows reader.
std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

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

std::optional<std::string> FindIniValue(std::istream& in, std::string_view section,
                                        std::string_view key) {
  const std::string_view wanted_section = Trim(section);
  const std::string_view wanted_key = Trim(key);
  IniLines lines(in);
  std::string raw;
  bool in_section = false;
  while (lines.Next(raw)) {
    const std::string_view line = Trim(raw);
    if (line.empty()) continue;

    const std::size_t close = line.front() == '[' ? line.rfind(']') : std::string_view::npos;
    if (close != std::string_view::npos) {
      // Only the first section of a name counts, as for its keys.
      if (in_section) return std::nullopt;
      in_section = EqualNoCase(UpToNul(Trim(line.substr(1, close - 1))), wanted_section);
      continue;
    }
    if (!in_section) continue;

    const std::size_t eq = line.find('=');
    if (!EqualNoCase(UpToNul(Trim(line.substr(0, eq))), wanted_key)) continue;
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view value = Unquote(UpToNul(Trim(line.substr(eq + 1))));
    return std::string(value.substr(0, ProfileReader::kMaxValueLength));
  }
  return std::nullopt;
}

}  // namespace scrivlet
