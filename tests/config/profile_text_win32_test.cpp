#include <gtest/gtest.h>

#include "config/profile_cases.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

// The system converts non-ASCII text to the ANSI code page (1252 here).
TEST(ProfileTextTest, NonAsciiReadsInTheAnsiCodePage) {
  testing::TempDir dir;
  for (const auto& c : testing::TextCases()) {
    if (c.windows_value == nullptr) continue;
    EXPECT_EQ(testing::ReadKey(dir.path() + "Scrivlet.ini", c.file, "LogFile"), c.windows_value)
        << c.name;
  }
}

}  // namespace
}  // namespace scrivlet
