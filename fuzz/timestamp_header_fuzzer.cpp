// The timestamp header for any field values, separators and count, held
// against printf; and the reading of a separator out of a locale's date or
// time pattern, which must never pick a character the pattern lacks.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "capture/date_separators.h"
#include "capture/timestamp_header.h"
#include "fuzz_check.h"

namespace scrivlet {
namespace {

std::string Expected(const DateTime& t, DateTimeSeparators s, std::int64_t count) {
  const auto field = [](int v) { return std::max(v, 0); };
  char text[160];
  const int n = std::snprintf(text, sizeof text,
                              "\r\n[%04d%c%02d%c%02d %02d%c%02d%c%02d.%03d %" PRId64 "]\r\n",
                              field(t.year), s.date, field(t.month), s.date, field(t.day),
                              field(t.hour), s.time, field(t.minute), s.time, field(t.second),
                              field(t.millisecond), std::max<std::int64_t>(count, 0));
  FUZZ_CHECK(n > 0 && static_cast<std::size_t>(n) < sizeof text);
  // A NUL separator is a character like any other in the header.
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace
}  // namespace scrivlet

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scrivlet;
  FuzzedDataProvider in(data, size);
  DateTime when;
  for (int* field : {&when.year, &when.month, &when.day, &when.hour, &when.minute, &when.second,
                     &when.millisecond}) {
    // Mostly the values a clock gives, sometimes anything at all.
    *field = in.ConsumeBool() ? in.ConsumeIntegral<int>() : in.ConsumeIntegralInRange(0, 9999);
  }
  DateTimeSeparators separators{in.ConsumeIntegral<char>(), in.ConsumeIntegral<char>()};
  const auto count = in.ConsumeIntegral<std::int64_t>();

  std::string header = "left over from the previous header";
  FormatTimestampHeader(when, separators, count, header);
  FUZZ_CHECK(header == Expected(when, separators, count));

  const char fallback = in.ConsumeIntegral<char>();
  const std::string pattern = in.ConsumeRemainingBytesAsString();
  const char separator = SeparatorOfPattern(pattern, fallback);
  FUZZ_CHECK(separator == fallback || pattern.find(separator) != std::string::npos);
  return 0;
}
