// The header in front of logged chunks: date, time to the millisecond and
// the count of bytes before it.

#include "capture/timestamp_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace scrivlet {
namespace {

struct HeaderCase {
  DateTime when;
  DateTimeSeparators seps;
  std::int64_t count;
  std::string text;
};

class TimestampHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TimestampHeaderTest, Formats) {
  std::string out;
  FormatTimestampHeader(GetParam().when, GetParam().seps, GetParam().count, out);
  EXPECT_EQ(out, "\r\n[" + GetParam().text + "]\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimestampHeaderTest,
    ::testing::Values(
        HeaderCase{{2024, 3, 5, 14, 7, 9, 123}, {'/', ':'}, 1024, "2024/03/05 14:07:09.123 1024"},
        // Midnight keeps its time part.
        HeaderCase{{2024, 3, 6, 0, 0, 0, 250}, {'/', ':'}, 2048, "2024/03/06 00:00:00.250 2048"},
        HeaderCase{{2024, 3, 5, 14, 7, 9, 123}, {'.', '.'}, 0, "2024.03.05 14.07.09.123 0"},
        HeaderCase{{999, 12, 31, 23, 59, 59, 999},
                   {'-', ':'},
                   9223372036854775807LL,
                   "0999-12-31 23:59:59.999 9223372036854775807"}));

}  // namespace
}  // namespace scrivlet
