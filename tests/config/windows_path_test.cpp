#include "config/windows_path.h"

#include <gtest/gtest.h>

#include <string>

namespace scrivlet {
namespace {

struct PathCase {
  std::string path;
  bool windows_absolute;
};

class WindowsPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(WindowsPathTest, RecognisesOnlyPathsThatWindowsAloneReadsAsAbsolute) {
  EXPECT_EQ(IsWindowsAbsolutePath(GetParam().path), GetParam().windows_absolute) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsPathTest,
    ::testing::Values(
        // Drive letter, colon, separator: either case, either separator.
        PathCase{"C:\\data\\out.txt", true}, PathCase{"c:\\out.txt", true},
        PathCase{"Z:/log.txt", true}, PathCase{"C:\\", true},
        // UNC and device paths.
        PathCase{"\\\\server\\share\\log.txt", true}, PathCase{"\\\\?\\C:\\x.txt", true},
        PathCase{"\\\\", true},
        // Not a drive: no letter, no separator after the colon, too short.
        PathCase{"1:\\x", false}, PathCase{"::\\x", false}, PathCase{"C:out.txt", false},
        PathCase{"C:", false}, PathCase{"C", false}, PathCase{"", false},
        PathCase{"\xC3\x84:\\x", false},
        // What Linux reads as it is meant: absolute, relative, a lone backslash.
        PathCase{"/var/log/scrivlet.log", false}, PathCase{"//server/share/log.txt", false},
        PathCase{"capture\\today.log", false}, PathCase{"\\data\\out.txt", false},
        PathCase{"output.txt", false}, PathCase{"data/C:/x", false}));

}  // namespace
}  // namespace scrivlet
