// Replacing the latest-line file on real files: symbolic links, ownership,
// permissions, failures, files and links of other users beside it, and what
// a power cut leaves.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd_posix.h"
#include "capture/file_system.h"
#include "support/child_process_linux.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

namespace fs = std::filesystem;
using test_support::Slurp;
using test_support::WriteWholeFile;

// Names in a directory, hidden ones included, sorted.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

Status Replace(const std::string& name, std::string_view bytes) {
  return SystemFileSystem().ReplaceContent(name, bytes);
}

struct LinkCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> links;  // name -> target; @ is the directory
  std::string target;                                      // the file the links lead to
  bool target_exists;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.what; }

class LinkTest : public ::testing::TestWithParam<LinkCase> {};

// The content behind the link is replaced, in the target's own directory;
// the link stays as it was, and nothing else appears anywhere.
TEST_P(LinkTest, LinkIsFollowedAndStaysALink) {
  const LinkCase& c = GetParam();
  test_support::TempDir dir;
  const std::string d = dir.path();
  ASSERT_TRUE(fs::create_directory(d + "sub"));
  if (c.target_exists) WriteWholeFile(d + c.target, "old line");
  for (auto [name, to] : c.links) {
    if (to.front() == '@') to = d + to.substr(1);
    ASSERT_EQ(::symlink(to.c_str(), (d + name).c_str()), 0) << name;
  }
  const auto top_before = Entries(d);
  const auto sub_before = Entries(d + "sub");

  ASSERT_TRUE(Replace(d + "line.txt", "new line"));

  EXPECT_EQ(Slurp(d + c.target), "new line");
  for (const auto& [name, to] : c.links) {
    EXPECT_TRUE(fs::is_symlink(d + name)) << name;
  }
  EXPECT_EQ(Entries(d), top_before);
  auto sub_expected = sub_before;
  if (!c.target_exists) sub_expected.push_back(fs::path(c.target).filename().string());
  EXPECT_EQ(Entries(d + "sub"), sub_expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LinkTest,
    ::testing::Values(LinkCase{"relative", {{"line.txt", "sub/real.txt"}}, "sub/real.txt", true},
                      LinkCase{"absolute", {{"line.txt", "@sub/real.txt"}}, "sub/real.txt", true},
                      LinkCase{"chain",
                               {{"line.txt", "hop"}, {"hop", "sub/next"}, {"sub/next", "real.txt"}},
                               "sub/real.txt",
                               true},
                      LinkCase{"dangling", {{"line.txt", "sub/made.txt"}}, "sub/made.txt", false}),
    [](const auto& test) { return std::string(test.param.what); });

TEST(ReplaceContentTest, LinkLoopFailsAndCreatesNothing) {
  test_support::TempDir dir;
  const std::string d = dir.path();
  ASSERT_EQ(::symlink("b", (d + "a").c_str()), 0);
  ASSERT_EQ(::symlink("a", (d + "b").c_str()), 0);
  EXPECT_FALSE(Replace(d + "a", "x"));
  EXPECT_EQ(Entries(d), (std::vector<std::string>{"a", "b"}));
}

// Not the owner-only mode the temporary file starts with.
TEST(ReplaceContentTest, NewFileGetsTheModeOfAnyNewFile) {
  test_support::TempDir dir;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(Replace(dir.path() + "line.txt", "x"));
  EXPECT_EQ(StatOf(dir.path() + "line.txt").st_mode & 07777, 0666u & ~mask);
}

// A group the user may set stays; one the user may not set does not stop the
// replacement.
TEST(ReplaceContentTest, GroupIsKeptWhereTheUserMaySetIt) {
  gid_t other = 0;
  if (::geteuid() == 0) {
    other = 4242;
  } else {
    gid_t groups[64];
    const int n = ::getgroups(64, groups);
    for (int i = 0; i < n; ++i) {
      if (groups[i] != ::getegid()) other = groups[i];
    }
    if (other == 0) GTEST_SKIP() << "needs root or a second group";
  }
  test_support::TempDir dir;
  const std::string name = dir.path() + "line.txt";
  WriteWholeFile(name, "old");
  ASSERT_EQ(::chown(name.c_str(), static_cast<uid_t>(-1), other), 0);
  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  ASSERT_TRUE(Replace(name, "new"));
  EXPECT_EQ(StatOf(name).st_gid, other);
  EXPECT_EQ(StatOf(name).st_mode & 07777, 0640u);
}

TEST(ReplaceContentTest, GroupTheUserMayNotSetDoesNotStopTheReplacement) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kUserGroup = 65534;
  constexpr gid_t kForeignGroup = 4242;
  test_support::TempDir dir;
  const std::string d = dir.path() + "shared/";
  ASSERT_TRUE(fs::create_directory(d));
  ASSERT_EQ(::chown(d.c_str(), kUser, kUserGroup), 0);
  const std::string name = d + "line.txt";
  WriteWholeFile(name, "old");
  ASSERT_EQ(::chown(name.c_str(), kUser, kForeignGroup), 0);
  ASSERT_EQ(::chmod(name.c_str(), 0664), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool as_user =
        ::setgroups(0, nullptr) == 0 && ::setgid(kUserGroup) == 0 && ::setuid(kUser) == 0;
    ::_exit(as_user ? (Replace(name, "new") ? 0 : 1) : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Slurp(name), "new");
  EXPECT_EQ(StatOf(name).st_gid, kUserGroup);
  EXPECT_EQ(StatOf(name).st_mode & 07777, 0664u);
  EXPECT_EQ(Entries(d), (std::vector<std::string>{"line.txt"}));
}

// Names another user could have guessed, taken ahead of us: neither they
// nor what they point at are touched, and the line is still written.
TEST(ReplaceContentTest, FilesOfOthersBesideTheTargetAreLeftAlone) {
  test_support::TempDir dir;
  const std::string d = dir.path();
  WriteWholeFile(d + "victim", "precious");
  const std::string pid = std::to_string(::getpid());
  ASSERT_EQ(::symlink((d + "victim").c_str(), (d + ".line.txt.tmp" + pid).c_str()), 0);
  WriteWholeFile(d + ".line.txt.tmp", "someone else's");
  const auto before = Entries(d);

  ASSERT_TRUE(Replace(d + "line.txt", "new"));
  ASSERT_TRUE(Replace(d + "line.txt", "newer"));

  EXPECT_EQ(Slurp(d + "line.txt"), "newer");
  EXPECT_EQ(Slurp(d + "victim"), "precious");
  EXPECT_EQ(Slurp(d + ".line.txt.tmp"), "someone else's");
  auto expected = before;
  expected.push_back("line.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(d), expected);
}

// A write that fails after the temporary file exists (here the file-size
// limit) leaves the previous line in place and no temporary file behind.
TEST(ReplaceContentTest, FailedWriteKeepsThePreviousLineAndLeavesNothingBehind) {
  test_support::TempDir dir;
  const std::string name = dir.path() + "line.txt";
  ASSERT_TRUE(Replace(name, "old"));

  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved);
  rlimit limit{}, saved_limit{};
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  limit = saved_limit;
  limit.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool replaced = static_cast<bool>(Replace(name, "a line longer than the limit"));
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::sigaction(SIGXFSZ, &saved, nullptr);

  EXPECT_FALSE(replaced);
  EXPECT_EQ(Slurp(name), "old");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"line.txt"}));
}

// A small ext4 file system of the test's own, mounted from an image file
// through a loop device. A copy of the image is what the disk holds at that
// moment, so what a power cut then would leave; mounted, the copy replays
// its journal as the system would at the next boot.
class Ext4Image {
 public:
  Ext4Image(const std::string& dir, const std::string& options)
      : image_(dir + "disk.img"),
        mount_(dir + "mnt/"),
        copy_(dir + "copy.img"),
        copy_mount_(dir + "copy/") {
    const std::string mkfs = Tool("mkfs.ext4");
    if (::geteuid() != 0 || mkfs.empty() || Tool("mount").empty()) {
      error = "needs root, mkfs.ext4 and mount";
      return;
    }
    fs::create_directory(mount_);
    fs::create_directory(copy_mount_);
    fs::resize_file(WriteImage(), 16 << 20);
    if (test_support::RunTool({mkfs, "-q", "-F", image_}) != 0) {
      error = "mkfs.ext4 failed";
      return;
    }
    std::string mount_options = "loop";
    if (!options.empty()) mount_options += "," + options;
    if (test_support::RunTool({Tool("mount"), "-o", mount_options, image_, mount_}) != 0) {
      error = "cannot mount a loop device here";
      return;
    }
    mounted_ = true;
  }
  ~Ext4Image() {
    if (mounted_) test_support::RunTool({Tool("umount"), mount_});
  }

  std::string error;  // empty: mounted
  const std::string& root() const { return mount_; }

  // Makes everything so far durable, as if it had long been there.
  void Settle() {
    const UniqueFd dir(::open(mount_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::syncfs(dir.get()), 0);
  }

  // What the file `name` holds after a power cut at the worst moment: its
  // directory has reached the disk (a directory's fsync commits the
  // journal, the rename with it), its data only if something saw to that
  // first. Nothing when the file is missing.
  std::optional<std::string> AfterPowerCut(const std::string& name) {
    {
      const UniqueFd dir(::open(mount_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      EXPECT_EQ(::fsync(dir.get()), 0);
    }
    fs::copy_file(image_, copy_, fs::copy_options::overwrite_existing);
    if (test_support::RunTool({Tool("mount"), "-o", "loop", copy_, copy_mount_}) != 0) {
      ADD_FAILURE() << "the copy of the disk does not mount";
      return std::nullopt;
    }
    std::optional<std::string> content;
    if (fs::exists(copy_mount_ + name)) content = Slurp(copy_mount_ + name);
    test_support::RunTool({Tool("umount"), copy_mount_});
    return content;
  }

 private:
  // mkfs.ext4 lives in sbin, which a user's PATH may lack.
  static std::string Tool(const std::string& name) {
    std::string found = test_support::FindProgram(name);
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
      if (found.empty() && ::access((dir + name).c_str(), X_OK) == 0) found = dir + name;
    }
    return found;
  }
  const std::string& WriteImage() {
    test_support::WriteWholeFile(image_, "");
    return image_;
  }

  std::string image_;
  std::string mount_;
  std::string copy_;
  std::string copy_mount_;
  bool mounted_ = false;
};

struct PowerCutCase {
  const char* what;
  const char* options;  // ext4's mount options
  bool old_file;        // a line was there before
};

void PrintTo(const PowerCutCase& c, std::ostream* out) { *out << c.what; }

class PowerCutTest : public ::testing::TestWithParam<PowerCutCase> {};

// A power cut just after a replacement leaves the old line or the new one,
// never an empty file or one of zeros: on a new file, and over a line in
// each of ext4's ways of ordering data (its default, with auto_da_alloc,
// left a file of zeros in more than half of the tries before the data was
// synced first).
TEST_P(PowerCutTest, LeavesTheOldLineOrTheNewOne) {
  const PowerCutCase& c = GetParam();
  test_support::TempDir dir;
  Ext4Image disk(dir.path(), c.options);
  if (!disk.error.empty()) GTEST_SKIP() << disk.error;
  const std::string name = disk.root() + "line.txt";
  if (c.old_file) {
    ASSERT_TRUE(Replace(name, "old line"));
    disk.Settle();
  }

  ASSERT_TRUE(Replace(name, "new line"));

  const auto after = disk.AfterPowerCut("line.txt");
  if (after) {
    EXPECT_TRUE(*after == "new line" || (c.old_file && *after == "old line"))
        << "after the power cut the file holds \"" << *after << "\"";
  } else {
    EXPECT_FALSE(c.old_file) << "the file is gone";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ext4, PowerCutTest,
    ::testing::Values(PowerCutCase{"FirstLineOfANewFile", "", false},
                      PowerCutCase{"OverALine", "", true},
                      PowerCutCase{"OverALineWithoutAutoDaAlloc", "noauto_da_alloc", true},
                      PowerCutCase{"OverALineInDataWritebackMode", "data=writeback", true}),
    [](const auto& test) { return std::string(test.param.what); });

}  // namespace
}  // namespace scrivlet
