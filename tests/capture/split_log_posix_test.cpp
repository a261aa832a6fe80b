// The split log on real files where a user would meet its limits: a small
// disk that runs full at a size boundary, and a shared folder where another
// user puts files at the names of parts to come.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/file_system.h"
#include "capture/receiver.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/run_as_nobody_posix.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

namespace fs = std::filesystem;
using test_support::FakeClock;
using test_support::Slurp;

// The parts of `stem` in `folder`, joined in the order of their names (the
// test clock goes forward only, a second per arrival: no suffix is needed).
std::string JoinedParts(const std::string& folder, const std::string& stem) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(stem + "-") && !fs::is_symlink(entry.path())) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += Slurp(folder + name);
  return joined;
}

// A tmpfs of 1 MiB, unmounted at the end.
class SmallDisk {
 public:
  SmallDisk() {
    if (::geteuid() != 0) return;
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  std::string path() const { return dir_.path(); }

  // Takes every byte the disk has left.
  void Fill() {
    const int fd = ::open((path() + "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  void Free() { fs::remove(path() + "filler"); }

 private:
  test_support::TempDir dir_;
  bool mounted_ = false;
};

// LogSplit=64K on a 1 MiB disk: 300 000 bytes, the disk filled by another
// file, 200 000 more, the file removed, 200 000 more: all 700 000 bytes are
// in the parts, and the recovery says nothing was lost because nothing was.
TEST(SplitLogOnDisk, FullDiskAtASizeBoundaryLosesNothing) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  FakeClock clock;
  clock.wall = {2026, 12, 14, 12, 0, 0, 0};
  std::vector<std::string> reports;
  Receiver path(SystemFileSystem(), clock,
                [&](const LogReport& report) { reports.push_back(report.text); });
  path.Start({.LogData = true,
              .LogFile = disk.path() + "cap.log",
              .OutputFile = "",
              .LogSplit = {LogSplit::Kind::kSize, 64 * 1024, 0}},
             {});
  std::string sent;
  const auto send = [&](std::size_t bytes) {
    for (std::size_t n = 0; n < bytes; n += 1000) {
      clock.Advance(1000);
      std::string chunk(1000, '\0');
      for (char& c : chunk) c = static_cast<char>(sent.size() % 251 + sent.size() / 1000 % 5);
      sent += chunk;
      path.Arrive(chunk);
    }
  };
  send(300'000);
  disk.Fill();
  send(200'000);
  disk.Free();
  send(200'000);
  path.Close();

  const std::string joined = JoinedParts(disk.path(), "cap");
  EXPECT_EQ(joined.size(), sent.size()) << "bytes sent against bytes in the parts joined";
  EXPECT_TRUE(joined == sent) << "the parts joined differ from the stream";
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].starts_with("Cannot write the capture log (No space left on device)"))
      << reports[0];
  EXPECT_EQ(reports[1], "The capture log is written again; nothing was lost");
  EXPECT_TRUE(path.log_kept_in_full());
}

// Files and links another user put at part names in a shared folder (even
// names that sort as the newest, and the name of tomorrow's part) are
// neither counted, nor removed, nor written through: root's part of tomorrow
// takes a suffix, root keeps its own newest parts and removes only its own
// old one.
TEST(SplitLogOnDisk, LogKeepCountsNoFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
  test_support::TempDir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  const std::string folder = shared.path();
  ASSERT_TRUE(test_support::WriteWholeFile(folder + "cap-2026-12-01.log", "root's oldest"));
  ASSERT_TRUE(test_support::WriteWholeFile(folder + "target", "root's own file"));
  const auto planted = test_support::RunAsNobody([&]() -> std::string {
    for (const char* name : {"cap-2099-01-01.log", "cap-2099-01-02.log"}) {
      if (!test_support::WriteWholeFile(folder + name, "planted")) return "cannot write";
    }
    for (const char* name : {"cap-2099-01-03.log", "cap-2026-12-15.log"}) {
      if (::symlink((folder + "target").c_str(), (folder + name).c_str()) != 0) {
        return "cannot link";
      }
    }
    return "";
  });
  ASSERT_TRUE(planted) << "cannot run as nobody";
  ASSERT_EQ(*planted, "");

  FakeClock clock;
  clock.wall = {2026, 12, 14, 23, 59, 59, 0};
  Receiver path(SystemFileSystem(), clock, {});
  path.Start({.LogData = true,
              .LogFile = folder + "cap.log",
              .OutputFile = "",
              .LogSplit = {LogSplit::Kind::kDaily, 0, 2}},
             {});
  path.Arrive(std::string(200, 'a'));
  clock.wall = {2026, 12, 15, 0, 0, 1, 0};
  path.Arrive(std::string(100, 'b'));
  path.Close();

  EXPECT_EQ(Slurp(folder + "cap-2026-12-14.log") + Slurp(folder + "cap-2026-12-15-1.log"),
            std::string(200, 'a') + std::string(100, 'b'));
  EXPECT_TRUE(fs::is_symlink(folder + "cap-2026-12-15.log"));
  EXPECT_FALSE(fs::exists(folder + "cap-2026-12-01.log"));
  EXPECT_EQ(Slurp(folder + "cap-2099-01-01.log"), "planted");
  EXPECT_EQ(Slurp(folder + "cap-2099-01-02.log"), "planted");
  EXPECT_TRUE(fs::is_symlink(folder + "cap-2099-01-03.log"));
  EXPECT_EQ(Slurp(folder + "target"), "root's own file");
}

}  // namespace
}  // namespace scrivlet
