// The single-copy guard with real locks and sockets, in a private runtime
// directory of the test's own.

#include "shell/main_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
  bool EndsAsSecondCopy(const std::string& title, const std::string& settings = {}) {
    const TMainInstance second(*loop_, InstanceKey{title, settings}, {"a", "b"});
    return second.AnotherCopyRuns();
  }

  test_support::TempDir dir_;
  std::unique_ptr<DescriptorLoop> loop_ = MakePollLoop();
};

TEST_F(MainInstanceTest, SecondCopyEndsAndFirstRunsOn) {
  TMainInstance first(*loop_, InstanceKey{"scrivlet", {}}, {});
  EXPECT_TRUE(EndsAsSecondCopy("scrivlet"));
  EXPECT_TRUE(EndsAsSecondCopy("scrivlet"));
}

TEST_F(MainInstanceTest, TitlesAreComparedWithCase) {
  TMainInstance first(*loop_, InstanceKey{"scrivlet", {}}, {});
  EXPECT_FALSE(EndsAsSecondCopy("Scrivlet"));
  EXPECT_FALSE(EndsAsSecondCopy("other"));
}

TEST_F(MainInstanceTest, FreedAfterTheFirstCopyEnds) {
  { TMainInstance first(*loop_, InstanceKey{"scrivlet", {}}, {}); }
  EXPECT_FALSE(EndsAsSecondCopy("scrivlet"));
}

TEST_F(MainInstanceTest, EmptyTitleNeverMatches) {
  TMainInstance first(*loop_, InstanceKey{"", {}}, {});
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
    TMainInstance first(*loop_, InstanceKey{"scrivlet", {}}, {});
    struct stat st {};
    EXPECT_EQ(::stat((home.path() + ".scrivlet-run/scrivlet.lock").c_str(), &st), 0);
    EXPECT_NE(::stat((dir_.path() + "scrivlet.lock").c_str(), &st), 0);
    EXPECT_TRUE(EndsAsSecondCopy("scrivlet"));
  }
  ::setenv("HOME", saved.c_str(), 1);
}

// Without a folder of its own the guard cannot work, and says why.
TEST_F(MainInstanceTest, GuardWithoutAFolderSaysWhy) {
  const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("HOME", (dir_.path() + "gone").c_str(), 1);
  {
    const TMainInstance first(*loop_, InstanceKey{"scrivlet", {}}, {});
    EXPECT_NE(first.GuardOffReason().find(dir_.path() + "gone/.scrivlet-run cannot be made"),
              std::string::npos)
        << first.GuardOffReason();
  }
  ::setenv("HOME", saved.c_str(), 1);
  const TMainInstance on(*loop_, InstanceKey{"scrivlet", {}}, {});
  EXPECT_EQ(on.GuardOffReason(), "");
}

// Two paths of one file (a hard link) are one instance; the running copy's
// settings file is told to the later one; its lock files go with it.
TEST_F(MainInstanceTest, TheSettingsFilesIdentityIsAKeyToo) {
  {
    TMainInstance first(*loop_, InstanceKey{"scrivlet", "/srv/a/scale.ini", "2049:77", "a.ini"},
                        {});
    const TMainInstance second(*loop_, InstanceKey{"scrivlet", "/srv/b/link.ini", "2049:77"}, {});
    EXPECT_TRUE(second.AnotherCopyRuns());
    EXPECT_EQ(second.AnotherCopySettings(), "a.ini");
    EXPECT_EQ(second.AnotherCopyPid(), ::getpid());
    EXPECT_FALSE(EndsAsSecondCopy("scrivlet", "/srv/b/other.ini"));
    first.OnStatus = [] { return std::string("state: capturing\n"); };
    Result<std::string> status = Error{"not asked"};
    std::thread asker([&] {
      status = AskRunningCopy(InstanceKey{"scrivlet", "/srv/b/link.ini", "2049:77"},
                              InstanceRequest::kStatus);
      loop_->Post([this] { loop_->Quit(); });
    });
    EXPECT_TRUE(loop_->Run().ok());
    asker.join();
    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(*status, "state: capturing\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// Several ports on one machine: each settings file is an instance of its
// own; without --config the title alone is one, as before.
TEST_F(MainInstanceTest, EachSettingsFileIsAnInstance) {
  TMainInstance plain(*loop_, InstanceKey{"scrivlet", {}}, {});
  TMainInstance scale(*loop_, InstanceKey{"scrivlet", "/etc/scrivlet/scale.ini"}, {});
  EXPECT_FALSE(scale.AnotherCopyRuns());
  EXPECT_TRUE(EndsAsSecondCopy("scrivlet"));
  EXPECT_TRUE(EndsAsSecondCopy("scrivlet", "/etc/scrivlet/scale.ini"));
  EXPECT_FALSE(EndsAsSecondCopy("scrivlet", "/etc/scrivlet/gps.ini"));
}

TEST_F(MainInstanceTest, SecondCopyLearnsTheFirstCopysProcess) {
  TMainInstance first(*loop_, InstanceKey{"scrivlet", {}}, {});
  const TMainInstance second(*loop_, InstanceKey{"scrivlet", {}}, {});
  ASSERT_TRUE(second.AnotherCopyRuns());
  EXPECT_EQ(second.AnotherCopyPid(), ::getpid());
}

// --status and --quit are asked of the running copy over its channel; the
// answer comes from its loop, so the asking side runs in another thread here.
TEST_F(MainInstanceTest, RunningCopyAnswersStatusAndQuit) {
  const InstanceKey key{"scrivlet", "/etc/scrivlet/scale.ini"};
  TMainInstance first(*loop_, key, {});
  int quits = 0;
  first.OnStatus = [] { return std::string("state: capturing\n"); };
  first.OnQuit = [&] {
    ++quits;
    loop_->Quit();
  };
  Result<std::string> status = Error{"not asked"};
  Result<std::string> quit = Error{"not asked"};
  std::thread asker([&] {
    status = AskRunningCopy(key, InstanceRequest::kStatus);
    quit = AskRunningCopy(key, InstanceRequest::kQuit);
  });
  EXPECT_TRUE(loop_->Run().ok());
  asker.join();
  ASSERT_TRUE(status.ok()) << status.error().text;
  EXPECT_EQ(*status, "state: capturing\n");
  EXPECT_TRUE(quit.ok());
  EXPECT_EQ(quits, 1);
}

// Clients that connect and say nothing are dropped once their time is up,
// the oldest first when more come than are served at a time; a request
// meanwhile is answered.
TEST_F(MainInstanceTest, SilentClientsAreDroppedAndRequestsStillAnswered) {
  const InstanceKey key{"scrivlet", {}};
  TMainInstance first(*loop_, key, {});
  first.OnStatus = [] { return std::string("state: capturing\n"); };
  const auto connect = [this] {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_.path() + "scrivlet.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    timeval limit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  };
  std::vector<int> silent;
  Result<std::string> status = Error{"not asked"};
  std::vector<ssize_t> ends;
  std::thread clients([&] {
    char byte;
    // Each is closed by the program, none left to the 3 s of this side:
    // two alone, then six beside a request.
    for (const int count : {2, 6}) {
      const std::size_t before = silent.size();
      for (int i = 0; i < count; ++i) silent.push_back(connect());
      if (count == 6) status = AskRunningCopy(key, InstanceRequest::kStatus);
      for (std::size_t i = before; i < silent.size(); ++i) {
        ends.push_back(::recv(silent[i], &byte, 1, 0));
      }
    }
    loop_->Post([this] { loop_->Quit(); });
  });
  EXPECT_TRUE(loop_->Run().ok());
  clients.join();
  for (const int fd : silent) ::close(fd);
  ASSERT_TRUE(status.ok()) << status.error().text;
  EXPECT_EQ(*status, "state: capturing\n");
  EXPECT_EQ(ends, std::vector<ssize_t>(8, 0));
}

TEST_F(MainInstanceTest, AskingWhenNoCopyRunsFails) {
  EXPECT_FALSE(AskRunningCopy(InstanceKey{"scrivlet", {}}, InstanceRequest::kStatus).ok());
  { TMainInstance gone(*loop_, InstanceKey{"scrivlet", {}}, {}); }
  EXPECT_FALSE(AskRunningCopy(InstanceKey{"scrivlet", {}}, InstanceRequest::kQuit).ok());
}

}  // namespace
}  // namespace scrivlet
