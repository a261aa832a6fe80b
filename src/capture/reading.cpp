#include "capture/reading.h"

#include <charconv>
#include <cstddef>
#include <system_error>

namespace scrivlet {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWordChar(char c) { return IsDigit(c) || IsLetter(c) || c == '_'; }
// Letters, "%", and every byte of a UTF-8 sequence ("°", "µ").
bool IsUnitChar(char c) { return IsLetter(c) || c == '%' || static_cast<unsigned char>(c) >= 0x80; }

// A unit longer than this is words after the number, not its unit.
constexpr std::size_t kMaxUnitLength = 16;
// A pattern is tried on this much of a line at most: the library's matcher
// recurses per character, and a runaway line must not take the stack.
constexpr std::size_t kMaxPatternText = 1024;

struct Cursor {
  std::string_view text;
  std::size_t at;
  char Peek(std::size_t ahead = 0) const {
    return at + ahead < text.size() ? text[at + ahead] : '\0';
  }
  std::size_t Digits(std::size_t from) const {
    std::size_t n = 0;
    while (from + n < text.size() && IsDigit(text[from + n])) ++n;
    return n;
  }
};

// How many characters of ",ddd" groups start at `from`.
std::size_t ThousandGroups(const Cursor& c, std::size_t from, int& groups) {
  std::size_t at = from;
  groups = 0;
  while (at < c.text.size() && c.text[at] == ',' && c.Digits(at + 1) == 3) {
    at += 4;
    ++groups;
  }
  return at - from;
}

// The number starting at `start`, when one does; `line_has_dot` says how a
// comma reads.
std::optional<Reading> NumberAt(std::string_view line, std::size_t start, bool line_has_dot) {
  Cursor c{line, start};
  std::string number;  // as from_chars reads it: no "+", "." as decimal mark
  if (c.Peek() == '+' || c.Peek() == '-') {
    if (c.Peek() == '-') number += '-';
    ++c.at;
  }
  const std::size_t whole = c.Digits(c.at);
  const bool starts_with_point = whole == 0 && c.Peek() == '.' && IsDigit(c.Peek(1));
  if (whole == 0 && !starts_with_point) return std::nullopt;
  number.append(line.substr(c.at, whole));
  c.at += whole;

  // Thousands: groups of three after a lead of one to three digits.
  if (whole >= 1 && whole <= 3 && c.Peek() == ',') {
    int groups = 0;
    const std::size_t length = ThousandGroups(c, c.at, groups);
    const std::size_t after = c.at + length;
    const bool fraction_follows = after < line.size() && line[after] == '.' &&
                                  after + 1 < line.size() && IsDigit(line[after + 1]);
    const bool comma_follows = after < line.size() && line[after] == ',';
    if (groups >= 1 && !comma_follows && (fraction_follows || (!line_has_dot && groups >= 2))) {
      for (std::size_t i = c.at; i < after; ++i) {
        if (line[i] != ',') number += line[i];
      }
      c.at = after;
    }
  }

  if (c.Peek() == '.' && IsDigit(c.Peek(1))) {
    const std::size_t fraction = c.Digits(c.at + 1);
    number += '.';
    number.append(line.substr(c.at + 1, fraction));
    c.at += 1 + fraction;
  } else if (!line_has_dot && c.Peek() == ',' && whole > 0 && IsDigit(c.Peek(1))) {
    // A decimal comma, unless a further comma makes these fields.
    const std::size_t fraction = c.Digits(c.at + 1);
    const std::size_t after = c.at + 1 + fraction;
    const bool another = after < line.size() && line[after] == ',' && after + 1 < line.size() &&
                         IsDigit(line[after + 1]);
    if (!another) {
      number += '.';
      number.append(line.substr(c.at + 1, fraction));
      c.at = after;
    }
  }

  if (c.Peek() == 'e' || c.Peek() == 'E') {
    const std::size_t sign = (c.Peek(1) == '+' || c.Peek(1) == '-') ? 1 : 0;
    const std::size_t digits = c.Digits(c.at + 1 + sign);
    if (digits > 0) {
      number.append(line.substr(c.at, 1 + sign + digits));
      c.at += 1 + sign + digits;
    }
  }

  Reading reading;
  const char* first = number.data();
  const char* last = number.data() + number.size();
  const auto [end, failure] = std::from_chars(first, last, reading.value);
  if (failure != std::errc() || end != last) return std::nullopt;

  std::size_t unit = c.at;
  if (c.Peek() == ' ' && IsUnitChar(c.Peek(1))) ++unit;
  std::size_t unit_end = unit;
  while (unit_end < line.size()) {
    const char u = line[unit_end];
    const bool slash =
        u == '/' && unit_end > unit && unit_end + 1 < line.size() && IsUnitChar(line[unit_end + 1]);
    if (!IsUnitChar(u) && !slash) break;
    ++unit_end;
  }
  if (unit_end - unit <= kMaxUnitLength)
    reading.unit = std::string(line.substr(unit, unit_end - unit));
  return reading;
}

}  // namespace

std::optional<Reading> FirstReading(std::string_view line) {
  // An NMEA sentence's checksum ("*47") is hex digits, not a reading.
  if (line.starts_with('$') || line.starts_with('!')) {
    const std::size_t star = line.rfind('*');
    if (star != std::string_view::npos) line = line.substr(0, star);
  }
  const bool has_dot = line.find('.') != std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!IsDigit(c) && c != '+' && c != '-' && c != '.') continue;
    // Inside a name ("CH2", "v1.2"): not a reading.
    if (i > 0 && IsWordChar(line[i - 1])) continue;
    if (i > 1 && line[i - 1] == '.' && IsWordChar(line[i - 2])) continue;
    const std::optional<Reading> found = NumberAt(line, i, has_dot);
    if (found) return found;
  }
  return std::nullopt;
}

Result<ReadingRule> ReadingRule::FromPattern(const std::string& pattern) {
  ReadingRule rule;
  if (pattern.empty()) return rule;
  try {
    rule.pattern_.emplace(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& failure) {
    return Error{std::string("it is no regular expression: ") + failure.what()};
  }
  if (rule.pattern_->mark_count() != 1) {
    return Error{"it needs exactly one capture group ( ), around the number; it has " +
                 std::to_string(rule.pattern_->mark_count())};
  }
  return rule;
}

std::optional<Reading> ReadingRule::Read(std::string_view line) const {
  if (!pattern_) return FirstReading(line);
  const std::string_view text = line.substr(0, kMaxPatternText);
  std::match_results<std::string_view::const_iterator> match;
  try {
    if (!std::regex_search(text.begin(), text.end(), match, *pattern_) || !match[1].matched) {
      return std::nullopt;
    }
  } catch (const std::regex_error&) {
    // The matcher's own limits (complexity, stack): no reading in this line.
    return std::nullopt;
  }
  const auto offset = static_cast<std::size_t>(match[1].first - text.begin());
  return FirstReading(text.substr(offset, static_cast<std::size_t>(match[1].length())));
}

}  // namespace scrivlet
