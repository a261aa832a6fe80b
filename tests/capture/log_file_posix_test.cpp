// The capture log on real Linux files: what may sit at its path, who may hold
// its lock, a file system that is really full and a file size limit.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd_posix.h"
#include "capture/capture_log.h"
#include "capture/file_system.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/held_in_child_posix.h"
#include "support/opened_file.h"
#include "support/reference_log.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

using test_support::FakeClock;
using test_support::ReferenceLog;
using test_support::Slurp;

// The engine's log on the real file system, its reports collected.
struct RealLog {
  FakeClock clock;
  CaptureLog capture{clock};
  std::int64_t received = 0;
  std::vector<LogEvent> events;
  std::vector<std::string> texts;

  RealLog(const std::string& path, std::int32_t interval) {
    capture.SetReporter([this](const LogReport& report) {
      events.push_back(report.event);
      texts.push_back(report.text);
    });
    capture.Open(SystemFileSystem(), path, interval, {});
  }
  bool Arrive(std::string_view chunk) {
    const std::uint64_t dropped = capture.blocks().dropped_bytes();
    capture.Write(chunk, received);
    received += static_cast<std::int64_t>(chunk.size());
    return capture.blocks().dropped_bytes() == dropped;
  }
};

std::string Chunk(std::size_t size, int seed) {
  std::string chunk(size, '\0');
  for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<char>(i * 7 + seed);
  return chunk;
}

struct NotAFileCase {
  const char* name;
  bool fifo;         // a FIFO made in the test directory, else the path as it stands
  bool fifo_reader;  // someone has the FIFO open for reading
  const char* path;
  const char* kind;
};

class NotAFileTest : public ::testing::TestWithParam<NotAFileCase> {};

// A FIFO or a device at the log's path: the open neither hangs nor writes to
// it, there is no log for the run, and the user hears of it once.
TEST_P(NotAFileTest, MeansNoLogReportedOnce) {
  const NotAFileCase& c = GetParam();
  test_support::TempDir dir;
  std::string path = c.path;
  UniqueFd reader;
  if (c.fifo) {
    path = dir.path() + "cap.log";
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    if (c.fifo_reader) reader.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  ::alarm(10);  // a blocking open would hang here: end the test program instead
  RealLog log(path, 1000);
  ::alarm(0);
  EXPECT_FALSE(log.capture.IsOpen());
  EXPECT_EQ(log.events, std::vector{LogEvent::kNotOpened});
  EXPECT_EQ(log.texts, std::vector<std::string>{"The capture log \"" + path + "\" is " + c.kind +
                                                "; no capture log this run"});
  log.Arrive("data");
  (void)log.capture.Close();
  EXPECT_EQ(log.events.size(), 1u);
  if (reader) {
    char byte;
    EXPECT_NE(::read(reader.get(), &byte, 1), 1) << "something reached the FIFO";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotAFileTest,
    ::testing::Values(NotAFileCase{"FifoWithoutReader", true, false, "", "a FIFO"},
                      NotAFileCase{"FifoWithReader", true, true, "", "a FIFO"},
                      NotAFileCase{"Device", false, false, "/dev/null", "a character device"}),
    [](const auto& test) { return std::string(test.param.name); });

// Runs as the user nobody with the log open for reading only, holds one kind
// of lock on it while alive, and says what it managed.
class ReaderAsNobody {
 public:
  enum class Kind { kFlock, kReadLock };

  ReaderAsNobody(const std::string& path, Kind kind) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    holder_.emplace([&path, kind, uid, gid] { return Hold(path, kind, uid, gid); });
  }

  // 'L': holds the lock; 'W': could take a write lock (it must not);
  // 'u', 'o', 'n': could not become nobody, open, or lock.
  char status() const { return holder_ ? holder_->status() : '?'; }

 private:
  static char Hold(const std::string& path, Kind kind, uid_t uid, gid_t gid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 'u';
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 'o';
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 'W';
    lock.l_type = F_RDLCK;
    const bool held = kind == Kind::kFlock ? ::flock(fd, LOCK_EX | LOCK_NB) == 0
                                           : ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    return held ? 'L' : 'n';
  }

  std::optional<test_support::HeldInChild> holder_;
};

class LogLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a reader as the user nobody";
    if (::getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody on this system";
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_TRUE(test_support::WriteWholeFile(log_path_, "earlier run"));
    ASSERT_EQ(::chmod(log_path_.c_str(), 0644), 0);
  }

  test_support::TempDir dir_;
  const std::string log_path_ = dir_.path() + "cap.log";
};

// flock needs only read access, so it once let any reader switch the log
// off. The write lock ignores it, and still keeps a second copy out.
TEST_F(LogLockTest, ReaderHoldingFlockCannotStopTheLog) {
  ReaderAsNobody reader(log_path_, ReaderAsNobody::Kind::kFlock);
  ASSERT_EQ(reader.status(), 'L');
  RealLog log(log_path_, 0);
  ASSERT_TRUE(log.capture.IsOpen());
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(test_support::OpenedFile(SystemFileSystem().OpenLog(log_path_)), nullptr)
      << "a second copy got in";
  log.Arrive("now");
  (void)log.capture.Close();
  EXPECT_EQ(Slurp(log_path_), "earlier runnow");
}

// A read lock does block a write lock. No copy of ours ever holds one, so
// the log goes on without the lock, and the user is told what that means.
TEST_F(LogLockTest, ReaderHoldingAReadLockCannotStopTheLog) {
  ReaderAsNobody reader(log_path_, ReaderAsNobody::Kind::kReadLock);
  ASSERT_EQ(reader.status(), 'L');
  RealLog log(log_path_, 0);
  ASSERT_TRUE(log.capture.IsOpen());
  EXPECT_EQ(log.events, std::vector{LogEvent::kUnguarded});
  log.Arrive("now");
  (void)log.capture.Close();
  EXPECT_EQ(Slurp(log_path_), "earlier runnow");
}

// A tmpfs of its own, so the test can fill it; unmounted at the end.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& at, const char* size) : path_(at) {
    if (::mkdir(at.c_str(), 0755) != 0) {
      failure_ = std::strerror(errno);
      return;
    }
    const std::string options = std::string("size=") + size + ",mode=0755";
    if (::mount("scrivlet-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      failure_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }

 private:
  std::string path_;
  std::string failure_;
  bool mounted_ = false;
};

// Takes every free byte of the file system `dir` lies on.
void FillUp(const std::string& name) {
  const UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  const std::string block(4096, 'F');
  while (::write(fd.get(), block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, ENOSPC);
}

// A real full disk: writes fail part-way, everything is kept up to the bound
// and then whole arrivals are dropped; once there is room again the file
// holds the output in order, nothing cut, the gap marked by a header.
TEST(FullFileSystemTest, KeepsOrderDropsWholeArrivalsAndMarksTheGap) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs to fill";
  test_support::TempDir dir;
  const std::string root = dir.path() + "small";
  SmallTmpfs tmpfs(root, "2m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.failure();

  RealLog log(root + "/cap.log", 1000);
  ASSERT_TRUE(log.capture.IsOpen());
  ReferenceLog reference(1000);
  int arrival = 0;
  const auto arrive = [&] {
    const std::string chunk = Chunk(4000, arrival++);
    log.clock.Advance(100);
    const bool logged = log.Arrive(chunk);
    reference.Arrive(chunk, log.clock, logged);
  };
  for (int i = 0; i < 10; ++i) arrive();
  ASSERT_EQ(Slurp(root + "/cap.log"), reference.due());

  FillUp(root + "/filler");
  for (int i = 0; i < 300; ++i) arrive();
  const std::string during = Slurp(root + "/cap.log");
  EXPECT_EQ(during, reference.stream().substr(0, during.size()));
  EXPECT_GT(reference.dropped(), 0u);
  ASSERT_EQ(log.events, std::vector{LogEvent::kWriteFailed});
  EXPECT_NE(log.texts[0].find(std::strerror(ENOSPC)), std::string::npos) << log.texts[0];

  ASSERT_EQ(::unlink((root + "/filler").c_str()), 0);
  arrive();
  EXPECT_EQ(Slurp(root + "/cap.log"), reference.due());
  EXPECT_EQ(log.events, (std::vector{LogEvent::kWriteFailed, LogEvent::kWritingAgain}));
  arrive();
  (void)log.capture.Close();
  EXPECT_EQ(Slurp(root + "/cap.log"), reference.stream());
  EXPECT_EQ(log.events.size(), 2u);
}

// The arrivals of the file size test, the same in the child and the test.
template <typename Arrive>
void SizeLimitArrivals(int from, int to, FakeClock& clock, Arrive arrive) {
  for (int i = from; i < to; ++i) {
    clock.Advance(400);
    arrive(Chunk(97 + static_cast<std::size_t>(i) % 50, i));
  }
}

// A file size limit (RLIMIT_FSIZE, as a FAT32 disk or an administrator sets
// one) with SIGXFSZ ignored, as the program does: a write error like any
// other, the first write cut short at the limit, the rest kept and written
// once the limit is lifted.
TEST(FileSizeLimitTest, ShortWriteAtTheLimitIsCompletedLater) {
  test_support::TempDir dir;
  constexpr rlim_t kLimit = 1000;  // not a whole number of blocks
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{kLimit, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    RealLog log(dir.path() + "cap.log", 1000);
    if (!log.capture.IsOpen()) ::_exit(11);
    const auto arrive = [&](const std::string& chunk) { log.Arrive(chunk); };
    SizeLimitArrivals(0, 20, log.clock, arrive);
    struct stat st {};
    if (::stat((dir.path() + "cap.log").c_str(), &st) != 0 || st.st_size != kLimit) ::_exit(12);
    limit.rlim_cur = RLIM_INFINITY;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(13);
    SizeLimitArrivals(20, 25, log.clock, arrive);
    (void)log.capture.Close();
    ::_exit(log.events == std::vector{LogEvent::kWriteFailed, LogEvent::kWritingAgain} ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  // 12: not cut at the limit; 14: not one report each way.
  ASSERT_EQ(WEXITSTATUS(status), 0);

  FakeClock clock;
  ReferenceLog reference(1000);
  SizeLimitArrivals(0, 25, clock,
                    [&](const std::string& chunk) { reference.Arrive(chunk, clock, true); });
  EXPECT_EQ(Slurp(dir.path() + "cap.log"), reference.stream());
}

}  // namespace
}  // namespace scrivlet
