#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "base/unique_handle_win32.h"
#include "capture/date_separators.h"
#include "capture/file_system.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

UniqueHandle OpenExisting(const std::string& name, DWORD access, DWORD share) {
  return UniqueHandle(::CreateFileA(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

// While the log is open, others may read it but not write to it.
TEST(Win32FileSystemTest, OpenLogAdmitsReadersOnly) {
  test_support::TempDir dir;
  const std::string name = dir.path() + "cap.log";
  auto log = SystemFileSystem().OpenLog(name).file;
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(OpenExisting(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_FALSE(OpenExisting(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_TRUE(log->Close());
}

// A reader holding the latest-line file open makes the rewrite fail; the
// next rewrite after the reader has gone works.
TEST(Win32FileSystemTest, ReaderHoldingLatestLineBlocksOneRewrite) {
  test_support::TempDir dir;
  const std::string name = dir.path() + "line.txt";
  ASSERT_TRUE(SystemFileSystem().ReplaceContent(name, "one"));
  UniqueHandle reader = OpenExisting(name, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(SystemFileSystem().ReplaceContent(name, "two"));
  reader.Reset();
  EXPECT_TRUE(SystemFileSystem().ReplaceContent(name, "three"));
}

TEST(Win32FileSystemTest, SeparatorsAreSingleCharacters) {
  const DateTimeSeparators seps = UserDateTimeSeparators();
  EXPECT_NE(seps.date, 0);
  EXPECT_NE(seps.time, 0);
}

}  // namespace
}  // namespace scrivlet
