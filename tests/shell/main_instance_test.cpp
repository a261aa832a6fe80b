// The single-copy guard with real locks and sockets, in a private runtime
// directory of the test's own.

#include "shell/main_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "loop/poll_loop_linux.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

class MainInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.OwnerOnly();
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  bool EndsAsSecondCopy(const std::string& title) {
    const TMainInstance second(*loop_, title, {"a", "b"});
    return second.AnotherCopyRuns();
  }

  test_support::TempDir dir_;
  std::unique_ptr<DescriptorLoop> loop_ = MakePollLoop();
};

TEST_F(MainInstanceTest, SecondCopyEndsAndFirstRunsOn) {
  TMainInstance first(*loop_, "scrivlet", {});
  EXPECT_TRUE(EndsAsSecondCopy("scrivlet"));
  EXPECT_TRUE(EndsAsSecondCopy("scrivlet"));
}

TEST_F(MainInstanceTest, TitlesAreComparedWithCase) {
  TMainInstance first(*loop_, "scrivlet", {});
  EXPECT_FALSE(EndsAsSecondCopy("Scrivlet"));
  EXPECT_FALSE(EndsAsSecondCopy("other"));
}

TEST_F(MainInstanceTest, FreedAfterTheFirstCopyEnds) {
  { TMainInstance first(*loop_, "scrivlet", {}); }
  EXPECT_FALSE(EndsAsSecondCopy("scrivlet"));
}

TEST_F(MainInstanceTest, EmptyTitleNeverMatches) {
  TMainInstance first(*loop_, "", {});
  EXPECT_FALSE(EndsAsSecondCopy(""));
}

// A runtime directory that others could write into is not trusted; the guard
// falls back to the user's own directory under HOME.
TEST_F(MainInstanceTest, SharedRuntimeDirectoryIsNotUsed) {
  ::chmod(dir_.path().c_str(), 0777);
  test_support::TempDir home;
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  {
    TMainInstance first(*loop_, "scrivlet", {});
    struct stat st {};
    EXPECT_EQ(::stat((home.path() + ".scrivlet-run/scrivlet.lock").c_str(), &st), 0);
    EXPECT_NE(::stat((dir_.path() + "scrivlet.lock").c_str(), &st), 0);
    EXPECT_TRUE(EndsAsSecondCopy("scrivlet"));
  }
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace scrivlet
