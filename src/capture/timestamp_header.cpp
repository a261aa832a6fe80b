/*
 * Builds the bracketed header that precedes timestamped log data, writing each date and time field
 * as zero-padded decimal digits.
 */
#include "capture/timestamp_header.h"

namespace scrivlet {

namespace {

// Decimal digits, zero-padded to `width`; no sign (nothing here is negative).
void AppendDigits(std::string& out, std::uint64_t value, int width) {
  // Digits are collected lowest first and written back reversed; 24 places hold any 64-bit value.
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // The width is a minimum: 12345 at width 4 stays five digits.
  for (int pad = n; pad < width; ++pad) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

void AppendField(std::string& out, int value, int width) {
  // A negative field prints as zeros.
  AppendDigits(out, static_cast<std::uint64_t>(value < 0 ? 0 : value), width);
}

}  // namespace

void FormatTimestampHeader(const DateTime& when, DateTimeSeparators separators, std::int64_t count,
                           std::string& out) {
  // The header replaces whatever out held.
  out.assign("\r\n[");
  AppendField(out, when.year, 4);
  out.push_back(separators.date);
  AppendField(out, when.month, 2);
  out.push_back(separators.date);
  AppendField(out, when.day, 2);
  out.push_back(' ');
  AppendField(out, when.hour, 2);
  out.push_back(separators.time);
  AppendField(out, when.minute, 2);
  out.push_back(separators.time);
  AppendField(out, when.second, 2);
  out.push_back('.');
  AppendField(out, when.millisecond, 3);
  out.push_back(' ');
  AppendDigits(out, static_cast<std::uint64_t>(count < 0 ? 0 : count), 1);
  out.append("]\r\n");
}

}  // namespace scrivlet
