#include "capture/timestamp_header.h"

namespace scrivlet {

namespace {

void AppendDigits(std::string& out, int value, int width) {
  char digits[12];
  int n = 0;
  auto v = static_cast<unsigned>(value < 0 ? 0 : value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int pad = n; pad < width; ++pad) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

void AppendCount(std::string& out, std::int64_t count) {
  char digits[24];
  int n = 0;
  auto v = static_cast<std::uint64_t>(count < 0 ? 0 : count);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

void FormatTimestampHeader(const LocalDateTime& when, DateTimeSeparators separators,
                           std::int64_t count, std::string& out) {
  out.assign("\r\n[");
  AppendDigits(out, when.year, 4);
  out.push_back(separators.date);
  AppendDigits(out, when.month, 2);
  out.push_back(separators.date);
  AppendDigits(out, when.day, 2);
  out.push_back(' ');
  AppendDigits(out, when.hour, 2);
  out.push_back(separators.time);
  AppendDigits(out, when.minute, 2);
  out.push_back(separators.time);
  AppendDigits(out, when.second, 2);
  out.push_back('.');
  AppendDigits(out, when.millisecond, 3);
  out.push_back(' ');
  AppendCount(out, count);
  out.append("]\r\n");
}

}  // namespace scrivlet
