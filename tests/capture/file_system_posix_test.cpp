/*
 * Checks on POSIX that SystemFileSystem().ReplaceContent keeps the permission bits a file already
 * had across a rewrite. It also checks that the call fails when the name is a directory, leaving
 * the directory in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "capture/file_system.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

TEST(PosixFileSystemTest, ReplaceKeepsThePermissionBitsOfThePreviousFile) {
  test_support::TempDir dir;
  const std::string name = dir.path() + "line.txt";
  ASSERT_TRUE(SystemFileSystem().ReplaceContent(name, "one"));
  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  ASSERT_TRUE(SystemFileSystem().ReplaceContent(name, "two"));
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  // The 07777 mask compares the permission, setuid, setgid and sticky bits, not the file-type
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(PosixFileSystemTest, ReplaceNeverTurnsADirectoryIntoAFile) {
  test_support::TempDir dir;
  const std::string name = dir.path() + "sub";
  ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
  EXPECT_FALSE(SystemFileSystem().ReplaceContent(name, "x"));
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
}  // namespace scrivlet
