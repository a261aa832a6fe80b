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
      {"C:\\app\\", "Scrivlet.log", "C:\\app\\Scrivlet.log"},
      {"C:\\app\\", "out\\line.txt", "C:\\app\\out\\line.txt"},
      {"C:\\app\\", "D:\\data\\x.log", "D:\\data\\x.log"},
      {"C:\\app\\", "\\x.log", "C:\\x.log"},
      {"C:\\app\\", "c:x.log", "C:\\app\\x.log"},
      {"C:\\app\\", "D:x.log", "D:x.log"},
      {"C:\\app\\", "\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"C:\\app\\", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePath(c.folder, c.path), c.resolved) << c.path;
}

}  // namespace
}  // namespace scrivlet
