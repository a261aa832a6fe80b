// Which separator a locale's date or time pattern uses: the same on every
// platform, whatever reads the pattern.

#include "capture/date_separators.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {

struct PatternCase {
  const char* pattern;
  char fallback;
  char separator;
};

TEST(DateSeparatorsTest, SeparatorOfPattern) {
  const PatternCase cases[] = {
      {"%m/%d/%y", '/', '/'}, {"%d.%m.%Y", '/', '.'},    {"%Y-%m-%d", '/', '-'},
      {"%H:%M:%S", ':', ':'}, {"%I:%M:%S %p", ':', ':'}, {"%H.%M.%S %p", ':', '.'},
      {"%F", '/', '/'},       {"%r", ':', ':'},          {"%Y. %m. %d.", '/', '/'},
      {"%d/%m-%Y", '/', '/'}, {"%Ey/%Om/%d", '/', '/'},  {"", ':', ':'},
      {"%", '/', '/'},        {"%H%M%S", ':', ':'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SeparatorOfPattern(c.pattern, c.fallback), c.separator) << c.pattern;
  }
}

}  // namespace
}  // namespace scrivlet
