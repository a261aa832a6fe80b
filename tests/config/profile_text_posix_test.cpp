#include <gtest/gtest.h>

#include "config/profile_cases.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

// A Linux path needs UTF-8, so non-ASCII text stays UTF-8 whatever the file's encoding.
TEST(ProfileTextTest, NonAsciiReadsAsUtf8) {
  test_support::TempDir dir;
  for (const auto& c : test_support::TextCases()) {
    EXPECT_EQ(test_support::ReadKey(dir.path() + "Scrivlet.ini", c.file, "LogFile"), c.linux_value)
        << c.name;
  }
}

}  // namespace
}  // namespace scrivlet
