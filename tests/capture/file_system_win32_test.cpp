#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "capture/date_separators.h"
#include "capture/file_system.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

// While the log is open, others may read it but not write to it.
TEST(Win32FileSystemTest, OpenLogAdmitsReadersOnly) {
  test_support::TempDir dir;
  const std::string name = dir.path() + "cap.log";
  auto log = SystemFileSystem().OpenLog(name).file;
  ASSERT_NE(log, nullptr);
  HANDLE reader = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
  HANDLE writer = ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  log->Close();
}

// A reader holding the latest-line file open makes the rewrite fail; the
// next rewrite after the reader has gone works.
TEST(Win32FileSystemTest, ReaderHoldingLatestLineBlocksOneRewrite) {
  test_support::TempDir dir;
  const std::string name = dir.path() + "line.txt";
  ASSERT_TRUE(SystemFileSystem().ReplaceContent(name, "one"));
  HANDLE reader = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SystemFileSystem().ReplaceContent(name, "two"));
  ::CloseHandle(reader);
  EXPECT_TRUE(SystemFileSystem().ReplaceContent(name, "three"));
}

TEST(Win32FileSystemTest, SeparatorsAreSingleCharacters) {
  const DateTimeSeparators seps = UserDateTimeSeparators();
  EXPECT_NE(seps.date, 0);
  EXPECT_NE(seps.time, 0);
}

}  // namespace
}  // namespace scrivlet
