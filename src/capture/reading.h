#pragma once
// The reading in a line from an instrument: the number it carries and the
// unit written after it. Both the status window's plot and whatever
// publishes readings take it from here, so that they agree on what a line
// says.

#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace scrivlet {

struct Reading {
  double value = 0;
  std::string unit;  // empty when no letters follow the number

  bool operator==(const Reading&) const = default;
};

// The first decimal number of a cleaned line, with its unit.
//
// - A number starts with a digit, or with "+", "-" or "." right before one,
//   and never right after a letter, digit or "_": the 2 of "CH2" or the 1 of
//   "GPS1" belongs to a name, not to a reading.
// - A fraction after "." and an exponent ("1.5e-3", "2E+6") belong to it.
// - A comma is a decimal mark only where the line says so: when the line
//   holds no "." at all, and the comma stands between digits as the only
//   comma of that number ("0,125 kg" is 0.125). Groups of exactly three
//   digits after two or more commas, or after one comma followed by a "."
//   fraction, are thousands ("1,234,567", "1,234.5"). Any other comma ends
//   the number: in "12,34,56" (fields) the reading is 12.
// - The unit is the run of letters (ASCII, "%", and the bytes of UTF-8
//   signs such as "°" and "µ"; "/" between letters, as in "m/s") right after
//   the number, or after one blank: "12.34 kg" and "12.34kg" read alike.
// - NMEA sentences read as any other line: the first number field, which in
//   "$GPGGA,123519,4807.038,N,..." is the time, 123519; the checksum after
//   "*" is never read. A pattern
//   (ReadingRule) picks another field.
//
// No number, or one too large for a double: none.
std::optional<Reading> FirstReading(std::string_view line);

// How readings are taken from lines: the first number, or the number in the
// one capture group of a pattern (the setting ValuePattern).
class ReadingRule {
 public:
  // The first number of each line.
  ReadingRule() = default;

  // An ECMAScript regular expression with exactly one capture group; the
  // group's text is read as FirstReading reads a line, so it may carry the
  // unit. An empty pattern is the first-number rule. Fails with the reason
  // when the pattern is no expression or has not one group.
  static Result<ReadingRule> FromPattern(const std::string& pattern);

  // The reading in `line`, or none when the pattern does not match or the
  // text it picks holds no number.
  std::optional<Reading> Read(std::string_view line) const;

 private:
  std::optional<std::regex> pattern_;
};

}  // namespace scrivlet
