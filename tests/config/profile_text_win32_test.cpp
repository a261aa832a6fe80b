#include <gtest/gtest.h>

#include "config/profile_cases.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

// The system converts non-ASCII text to the ANSI code page (1252 here).
TEST(ProfileTextTest, NonAsciiReadsInTheAnsiCodePage) {
  test_support::TempDir dir;
  for (const auto& c : test_support::TextCases()) {
    if (c.windows_value == nullptr) continue;
    EXPECT_EQ(test_support::ReadKey(dir.path() + "Scrivlet.ini", c.file, "LogFile"),
              c.windows_value)
        << c.name;
  }
}

}  // namespace
}  // namespace scrivlet
