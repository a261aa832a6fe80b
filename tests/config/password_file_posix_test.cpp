// The password file on real files: only a regular file of the user's own
// that nobody else may touch is read, and a refusal never shows the secret.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/password_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

constexpr const char* kSecret = "s3cr3t-pa55";

class PasswordFileTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& content, mode_t mode) {
    const std::string path = dir_.path() + "mqtt.pw";
    EXPECT_TRUE(test_support::WriteWholeFile(path, content));
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  test_support::TempDir dir_;
};

TEST_F(PasswordFileTest, ReadsTheFirstLineOfAnOwnerOnlyFile) {
  struct Case {
    const char* content;
    const char* password;
  };
  const Case cases[] = {
      {"s3cr3t-pa55", "s3cr3t-pa55"},
      {"s3cr3t-pa55\n", "s3cr3t-pa55"},
      {"s3cr3t-pa55\r\nsecond", "s3cr3t-pa55"},
      {" spaced out \n", " spaced out "},
      {"", ""},
  };
  for (const Case& c : cases) {
    for (const mode_t mode : {0600, 0400, 0700}) {
      const PasswordFileContent got = ReadPasswordFile(Make(c.content, mode));
      EXPECT_EQ(got.problem, "") << c.content;
      EXPECT_EQ(got.password, c.password) << c.content;
    }
  }
}

TEST_F(PasswordFileTest, RefusesAFileOthersMayUse) {
  for (const mode_t mode : {0644, 0640, 0604, 0620, 0602, 0610, 0601, 0666}) {
    const std::string path = Make(std::string(kSecret) + "\n", mode);
    const PasswordFileContent got = ReadPasswordFile(path);
    EXPECT_EQ(got.password, "") << std::oct << mode;
    EXPECT_NE(got.problem.find("chmod 600 " + path), std::string::npos) << got.problem;
    EXPECT_EQ(got.problem.find(kSecret), std::string::npos) << got.problem;
  }
}

TEST_F(PasswordFileTest, RefusesWhatIsNoRegularFileOfTheUsersOwn) {
  const std::string fifo = dir_.path() + "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO must not wait for a writer.
  EXPECT_NE(ReadPasswordFile(fifo).problem.find("not a regular file"), std::string::npos);
  EXPECT_NE(ReadPasswordFile(dir_.path()).problem.find("not a regular file"), std::string::npos);
  EXPECT_NE(ReadPasswordFile(dir_.path() + "absent").problem.find("cannot be read"),
            std::string::npos);

  if (::geteuid() == 0) {
    // Root can read anybody's file, but a file another user owns is that
    // user's secret, not the program's.
    const std::string path = Make(kSecret, 0600);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    const PasswordFileContent got = ReadPasswordFile(path);
    EXPECT_EQ(got.password, "");
    EXPECT_NE(got.problem.find("belongs to another user"), std::string::npos) << got.problem;
  }
}

}  // namespace
}  // namespace scrivlet
