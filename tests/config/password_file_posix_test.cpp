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

// What a read gave, as the user would be told it: the problem, or the
// password; each empty when the other is there.
std::string ProblemOf(const PasswordFileContent& got) { return got ? "" : got.error().text; }
std::string PasswordOf(const PasswordFileContent& got) { return got ? *got : ""; }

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
      EXPECT_EQ(ProblemOf(got), "") << c.content;
      EXPECT_EQ(PasswordOf(got), c.password) << c.content;
    }
  }
}

TEST_F(PasswordFileTest, RefusesAFileOthersMayUse) {
  for (const mode_t mode : {0644, 0640, 0604, 0620, 0602, 0610, 0601, 0666}) {
    const std::string path = Make(std::string(kSecret) + "\n", mode);
    const PasswordFileContent got = ReadPasswordFile(path);
    EXPECT_EQ(PasswordOf(got), "") << std::oct << mode;
    EXPECT_NE(ProblemOf(got).find("chmod 600 " + path), std::string::npos) << ProblemOf(got);
    EXPECT_EQ(ProblemOf(got).find(kSecret), std::string::npos) << ProblemOf(got);
  }
}

TEST_F(PasswordFileTest, RefusesWhatIsNoRegularFileOfTheUsersOwn) {
  const std::string fifo = dir_.path() + "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO must not wait for a writer.
  EXPECT_NE(ProblemOf(ReadPasswordFile(fifo)).find("not a regular file"), std::string::npos);
  EXPECT_NE(ProblemOf(ReadPasswordFile(dir_.path())).find("not a regular file"), std::string::npos);
  EXPECT_NE(ProblemOf(ReadPasswordFile(dir_.path() + "absent")).find("cannot be read"),
            std::string::npos);

  if (::geteuid() == 0) {
    // Root can read anybody's file, but a file another user owns is that
    // user's secret, not the program's.
    const std::string path = Make(kSecret, 0600);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    const PasswordFileContent got = ReadPasswordFile(path);
    EXPECT_EQ(PasswordOf(got), "");
    EXPECT_NE(ProblemOf(got).find("belongs to another user"), std::string::npos) << ProblemOf(got);
  }
}

// A link another user planted in a shared folder, leading to a file of
// root's, must not hand that file to the broker as the password; links of
// the user's own, or of root, are followed as for the capture files, every
// link of a chain judged alike.
TEST_F(PasswordFileTest, FollowsOnlyLinksOfTheUserOrOfRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
  const std::string secret = Make(std::string(kSecret) + "\n", 0600);
  const auto link = [&](const std::string& name, const std::string& to, uid_t owner) {
    const std::string path = dir_.path() + name;
    EXPECT_EQ(::symlink(to.c_str(), path.c_str()), 0) << path;
    EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    return path;
  };
  constexpr uid_t kNobody = 65534;
  const std::string own = link("own", secret, 0);
  const std::string planted = link("planted", secret, kNobody);
  const std::string chained = link("chained", planted, 0);  // an own link to a planted one

  EXPECT_EQ(PasswordOf(ReadPasswordFile(own)), kSecret);
  for (const std::string& path : {planted, chained}) {
    const PasswordFileContent got = ReadPasswordFile(path);
    EXPECT_EQ(PasswordOf(got), "") << path;
    EXPECT_NE(ProblemOf(got).find("(uid 65534), neither the user running the program nor root, and "
                                  "is not followed"),
              std::string::npos)
        << ProblemOf(got);
    EXPECT_EQ(ProblemOf(got).find(kSecret), std::string::npos) << ProblemOf(got);
  }
  // The type is checked before anything is opened, through a link too.
  const PasswordFileContent device = ReadPasswordFile(link("device", "/dev/zero", 0));
  EXPECT_NE(ProblemOf(device).find("not a regular file"), std::string::npos) << ProblemOf(device);
}

}  // namespace
}  // namespace scrivlet
