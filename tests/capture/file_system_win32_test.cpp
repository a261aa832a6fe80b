#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_handle_win32.h"
#include "capture/date_separators.h"
#include "capture/file_system.h"
#include "support/files.h"
#include "support/opened_file.h"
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
  auto log = test_support::OpenedFile(SystemFileSystem().OpenLog(name));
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

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadAll(HANDLE file) {
  std::string content;
  char buffer[256];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    content.append(buffer, got);
  return content;
}

// A refused line waits beside the file, already on the disk, so that trying
// it again costs one move; a newer line takes its place, and nothing is
// left once a line lands.
TEST(Win32FileSystemTest, RefusedLineWaitsForTheNextTryAndNothingIsLeftBehind) {
  test_support::TempDir dir;
  const std::string name = dir.path() + "line.txt";
  FileSystem& files = SystemFileSystem();
  ASSERT_TRUE(files.ReplaceContent(name, "one"));
  UniqueHandle reader = OpenExisting(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(reader);

  const Status refused = files.ReplaceContent(name, "two");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().code == ERROR_SHARING_VIOLATION ||
              refused.error().code == ERROR_ACCESS_DENIED)
      << refused.error().text;
  EXPECT_EQ(ReadAll(reader.get()), "one");
  EXPECT_EQ(Entries(dir.path()).size(), 2u) << "the line does not wait beside the file";
  EXPECT_FALSE(files.ReplaceContent(name, "three"));
  EXPECT_EQ(Entries(dir.path()).size(), 2u) << "the older line still waits";

  reader.Reset();
  EXPECT_TRUE(files.ReplaceContent(name, "three"));
  EXPECT_EQ(test_support::Slurp(name), "three");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"line.txt"});
}

TEST(Win32FileSystemTest, SeparatorsAreSingleCharacters) {
  const DateTimeSeparators seps = UserDateTimeSeparators();
  EXPECT_NE(seps.date, 0);
  EXPECT_NE(seps.time, 0);
}

}  // namespace
}  // namespace scrivlet
