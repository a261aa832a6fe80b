// Symbolic links another user put in the program's way: in a shared folder
// (mode 1777, as /tmp) a link at the path of the latest-line file or the
// capture log must not lead a program run by root to a file of the link
// owner's choosing, nor make it create one; a link of the user's own, or of
// root, leads where it points.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_log.h"
#include "capture/clock.h"
#include "capture/file_system.h"
#include "capture/receiver.h"
#include "support/files.h"
#include "support/opened_file.h"
#include "support/run_as_nobody_posix.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

namespace fs = std::filesystem;
using test_support::kNobody;
using test_support::Slurp;

constexpr uid_t kRoot = 0;
constexpr uid_t kDaemon = 1;  // a third user, who plants a link for nobody to follow

std::string UserText(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return user != nullptr
             ? "user " + std::string(user->pw_name) + " (uid " + std::to_string(uid) + ")"
             : "uid " + std::to_string(uid);
}

// What a replacement says when it fails; empty when it did not.
std::string ReplaceFailure(const std::string& name, std::string_view bytes) {
  const Status replaced = SystemFileSystem().ReplaceContent(name, bytes);
  return replaced ? std::string() : replaced.error().text;
}

std::string NotFollowed(uid_t owner) {
  return "a symbolic link of " + UserText(owner) +
         ", neither the user running the program nor root, and is not followed";
}

// A shared folder anyone may write to, and a folder of root's own holding a
// file only root may write.
class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for other users";
    ASSERT_EQ(::chmod(shared_.path().c_str(), 01777), 0);
    ASSERT_EQ(::chmod(private_.path().c_str(), 0700), 0);
    ASSERT_TRUE(test_support::WriteWholeFile(secret_, "precious"));
    ASSERT_EQ(::chmod(secret_.c_str(), 0600), 0);
  }

  // A link at `name` in the shared folder, owned by `owner`, as if that user
  // had made it.
  std::string Plant(const std::string& name, const std::string& to, uid_t owner) {
    const std::string link = shared_.path() + name;
    EXPECT_EQ(::symlink(to.c_str(), link.c_str()), 0) << link;
    EXPECT_EQ(::lchown(link.c_str(), owner, owner), 0) << link;
    return link;
  }

  test_support::TempDir shared_;
  test_support::TempDir private_;
  const std::string secret_ = private_.path() + "secret";
};

struct LinkCase {
  const char* what;
  uid_t runner;      // who runs the program
  uid_t link_owner;  // who made the link at the latest-line file's path
  bool to_existing;  // the link points at a file that exists
  bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.what; }

class LinkOwnerTest : public SharedFolderTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkOwnerTest, OnlyLinksOfTheRunnerOrOfRootAreFollowed) {
  const LinkCase& c = GetParam();
  // What a refused link would reach: root's file, or a file that root's
  // folder does not hold yet. What a followed one reaches: a file in the
  // shared folder, which the runner may write.
  const std::string target = c.followed ? shared_.path() + "target.txt"
                                        : (c.to_existing ? secret_ : private_.path() + "made.txt");
  if (c.followed && c.to_existing) {
    ASSERT_TRUE(test_support::WriteWholeFile(target, "old"));
    ASSERT_EQ(::chown(target.c_str(), c.runner, c.runner), 0);
  }
  const std::string link = Plant("line.txt", target, c.link_owner);

  std::string failure;
  if (c.runner == kRoot) {
    failure = ReplaceFailure(link, "new");
  } else {
    const auto outcome = test_support::RunAsNobody([&] { return ReplaceFailure(link, "new"); });
    ASSERT_TRUE(outcome) << "cannot run as nobody";
    failure = *outcome;
  }

  EXPECT_TRUE(fs::is_symlink(link)) << "the link itself was replaced";
  if (c.followed) {
    EXPECT_EQ(failure, "");
    EXPECT_EQ(Slurp(target), "new");
  } else {
    EXPECT_EQ(failure, "it is " + NotFollowed(c.link_owner));
    EXPECT_EQ(Slurp(secret_), "precious");
    EXPECT_FALSE(fs::exists(private_.path() + "made.txt"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, LinkOwnerTest,
    ::testing::Values(LinkCase{"RootFollowsNoLinkOfAnotherUser", kRoot, kNobody, true, false},
                      LinkCase{"RootCreatesNothingThroughADanglingLinkOfAnotherUser", kRoot,
                               kNobody, false, false},
                      LinkCase{"UserFollowsTheirOwnLink", kNobody, kNobody, true, true},
                      LinkCase{"UserFollowsTheirOwnDanglingLink", kNobody, kNobody, false, true},
                      LinkCase{"UserFollowsRootsLink", kNobody, kRoot, true, true},
                      LinkCase{"UserFollowsNoLinkOfAThirdUser", kNobody, kDaemon, true, false}),
    [](const auto& test) { return std::string(test.param.what); });

// Every link on the way is judged, not just the first: root's own link that
// leads on to another user's is refused at that one, named.
TEST_F(SharedFolderTest, ALinkFurtherOnIsJudgedToo) {
  const std::string hop = Plant("hop", secret_, kNobody);
  const std::string link = Plant("line.txt", hop, kRoot);
  EXPECT_EQ(ReplaceFailure(link, "new"),
            "it leads to \"" + hop + "\", which is " + NotFollowed(kNobody));
  EXPECT_EQ(Slurp(secret_), "precious");
}

// The capture log is opened through no link that the latest-line file would
// not follow: refused with a sentence, and the file behind it untouched.
TEST_F(SharedFolderTest, LogIsNotOpenedThroughAnotherUsersLink) {
  for (const std::string& target : {secret_, private_.path() + "made.log"}) {
    const std::string link = Plant("cap.log", target, kNobody);
    const OpenedLog opened = SystemFileSystem().OpenLog(link);
    EXPECT_FALSE(opened.ok()) << target;
    EXPECT_EQ(opened.error().text, "The capture log \"" + link + "\" is " + NotFollowed(kNobody) +
                                       "; no capture log this run");
    fs::remove(link);
  }
  EXPECT_EQ(Slurp(secret_), "precious");
  EXPECT_FALSE(fs::exists(private_.path() + "made.log"));

  // Root's own link is followed, as before.
  const std::string own = Plant("own.log", private_.path() + "own.log", kRoot);
  const OpenedLog opened = SystemFileSystem().OpenLog(own);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->notes.empty());
  EXPECT_TRUE(opened->value->Close());
  EXPECT_TRUE(fs::is_regular_file(private_.path() + "own.log"));
}

// One refused file does not stop the other: capture goes on into the log
// when the latest-line file is refused, and into the latest-line file when
// the log is.
TEST_F(SharedFolderTest, TheOtherFileGoesOn) {
  for (const bool log_planted : {true, false}) {
    SCOPED_TRACE(log_planted ? "log planted" : "latest-line file planted");
    test_support::TempDir app;
    const std::string link = Plant(log_planted ? "planted.log" : "planted.txt", secret_, kNobody);
    std::vector<std::string> reports;
    Receiver path(SystemFileSystem(), SystemClock(),
                  [&](const LogReport& report) { reports.push_back(report.text); });
    path.Start({.LogData = true,
                .LogFile = log_planted ? link : app.path() + "Scrivlet.log",
                .OutputFile = log_planted ? app.path() + "line.txt" : link},
               {});
    const bool log_opened = path.log_open();
    path.Arrive("12.5 kg\r\n");
    path.Close();
    EXPECT_EQ(Slurp(secret_), "precious");
    if (log_planted) {
      EXPECT_FALSE(log_opened);
      EXPECT_EQ(reports.size(), 1u);
      EXPECT_EQ(Slurp(app.path() + "line.txt"), "12.5 kg");
    } else {
      EXPECT_TRUE(log_opened);
      EXPECT_EQ(Slurp(app.path() + "Scrivlet.log"), "12.5 kg\r\n");
    }
    fs::remove(link);
  }
}

}  // namespace
}  // namespace scrivlet
