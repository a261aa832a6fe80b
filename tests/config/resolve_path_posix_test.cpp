// Relative names from the settings file are under its folder, by the
// platform's own rules of what is relative.

#include <gtest/gtest.h>

#include "config/settings.h"

namespace scrivlet {
namespace {

TEST(ResolvePathTest, RelativeNamesAreUnderTheSettingsFolder) {
  const struct {
    const char* folder;
    const char* path;
    const char* resolved;
  } cases[] = {
      {"/opt/scrivlet/", "Scrivlet.log", "/opt/scrivlet/Scrivlet.log"},
      {"/opt/scrivlet/", "out/line.txt", "/opt/scrivlet/out/line.txt"},
      {"/opt/scrivlet/", "../ttyV%d", "/opt/scrivlet/../ttyV%d"},
      {"/opt/scrivlet/", "/var/log/x.log", "/var/log/x.log"},
      {"/opt/scrivlet/", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePath(c.folder, c.path), c.resolved) << c.path;
}

}  // namespace
}  // namespace scrivlet
