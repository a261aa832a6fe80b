/*
 * Runs the external programs the Qt tests need and fixes the shared display they use. Short tools
 * go through RunTool, which spawns them with posix_spawnp, captures their standard output through
 * a pipe and waits for their exit code. Long-lived programs go through Child, which forks and
 * execs them with all standard streams on /dev/null and ends them with SIGTERM. XServer starts
 * Xvfb through a Child and learns its display number from a pipe. Trayer starts the tray panel the
 * same way. The global environment, the xdotool and screenshot helpers, WaitUntil, Script and the
 * desktop fixture are built on these.
 */
#include "shell_qt/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

// Passed to each spawned tool so it inherits DISPLAY as set by the shared environment.
extern char** environ;

// Under LeakSanitizer: libdbus, which Qt loads for its desktop integration,
// keeps a buffer to the end of the process. Not ours to fix or to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace scrivlet::test_support {
namespace {

// The pointers borrow from argv's strings and stay valid only while that vector lives unchanged;
// the trailing null ends the list as exec requires.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns `argv` with stdin and stderr on /dev/null and stdout on `out_fd`
// (/dev/null when -1).
pid_t Spawn(const std::vector<std::string>& argv, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  auto args = ArgvOf(argv);
  // posix_spawnp searches PATH for args[0]; on failure no child exists and -1 is returned.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

class SharedDisplay final : public ::testing::Environment {
 public:
  void SetUp() override {
    // The icon must go to the XEmbed tray under test, not to a StatusNotifier
    // host that a developer's session bus may offer.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    server_ = std::make_unique<XServer>();
    problem_ = server_->problem();
    if (problem_.empty()) ::setenv("DISPLAY", server_->display().c_str(), 1);
  }
  void TearDown() override { server_.reset(); }

  static std::string problem_;

 private:
  std::unique_ptr<XServer> server_;
};

std::string SharedDisplay::problem_ = "the shared display was not set up";

[[maybe_unused]] ::testing::Environment* const kSharedDisplay =
    ::testing::AddGlobalTestEnvironment(new SharedDisplay);

}  // namespace

// An empty PATH entry, as in "/usr/bin::/bin", means the current directory; an unset PATH falls
// back to /usr/bin and /bin. Returns the first executable match, or "" when there is none.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int RunTool(const std::vector<std::string>& argv, std::string* out) {
  int fds[2];
  // O_CLOEXEC keeps the read end out of the child; dup2 onto descriptor 1 gives the child a copy
  // without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = Spawn(argv, fds[1]);
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  if (out != nullptr) *out = text;
  // Output is stored before this check; with no child it is empty, since the closed write end
  // gives end of file at once.
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The tool's exit code, or -1 when it was killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Child::Start(const std::vector<std::string>& argv) {
  Stop();
  // Built before fork so the child only calls functions that do not allocate.
  auto args = ArgvOf(argv);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test that crashes must not leave its X server and tray behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl no signal would come, so the child ends itself.
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  // True means only that fork worked; a failed exec shows up later as Running returning false.
  return pid_ > 0;
}

bool Child::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG reaps an exited child without blocking; after that pid_ is -1 and Stop does nothing.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Child::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Waiting reaps the child so no zombie stays behind.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

XServer::XServer() {
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) {
    problem_ = "Xvfb is not installed (Debian package xvfb)";
    return;
  }
  // Xvfb picks a free display number and writes it to this pipe once it
  // accepts connections.
  int fds[2];
  // Each failure sets problem_ and leaves display_ empty.
  if (::pipe(fds) != 0) {
    problem_ = "no pipe for Xvfb";
    return;
  }
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const bool started = server_.Start({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                      "1024x768x24", "-nolisten", "tcp", "-noreset"});
  ::close(fds[1]);
  std::string number;
  if (started) {
    pollfd p{fds[0], POLLIN, 0};
    char buf[32];
    // Each wait is up to 10 seconds; reading ends at a newline, end of file or a timeout, so an
    // Xvfb that writes "1\n" gives display ":1".
    while (::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    problem_ = "Xvfb did not start";
    server_.Stop();
    return;
  }
  display_ = ":" + number;
}

const std::string& SharedDisplayProblem() { return SharedDisplay::problem_; }

bool Trayer::Start() {
  const std::string trayer = FindProgram("trayer");
  if (trayer.empty()) return false;
  // A 120 by 24 pixel panel at the bottom-right corner; false when trayer is not installed or fork
  // fails.
  return trayer_.Start({trayer, "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                        "--width", "120", "--heighttype", "pixel", "--height", "24",
                        "--transparent", "false", "--SetDockType", "false",
                        "--SetPartialStrut", "false"});
}

void ClickAt(QPoint at, int button, int repeat) {
  std::vector<std::string> argv = {"xdotool", "mousemove", std::to_string(at.x()),
                                   std::to_string(at.y()), "click"};
  if (repeat > 1) {
    argv.insert(argv.end(), {"--repeat", std::to_string(repeat), "--delay", "80"});
  }
  argv.push_back(std::to_string(button));
  EXPECT_EQ(RunTool(argv), 0) << "xdotool failed to click at " << at.x() << "," << at.y();
}

void MoveTo(QPoint at) {
  EXPECT_EQ(RunTool({"xdotool", "mousemove", std::to_string(at.x()),
                     std::to_string(at.y())}),
            0)
      << "xdotool failed to move to " << at.x() << "," << at.y();
}

std::string WindowName(unsigned long window) {
  std::string out;
  RunTool({"xdotool", "getwindowname", std::to_string(window)}, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void MaybeScreenshot(const std::string& name) {
  const char* dir = std::getenv("SCRIVLET_QT_SCREENSHOT_DIR");
  if (dir == nullptr || dir[0] == '\0') return;
  const std::string path = std::string(dir) + "/" + name + ".png";
  EXPECT_EQ(RunTool({"import", "-window", "root", path}), 0) << "no screenshot " << path;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The deadline is checked only after done fails, so a limit of zero still returns true when
    // done already holds.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Sleeping between polls keeps the wait from spinning a core while nothing happens.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Script& Script::When(std::string what, std::function<bool()> ready, std::function<void()> act) {
  steps_.push_back(Step{std::move(what), std::move(ready), std::move(act)});
  return *this;
}

void Script::Start(std::function<void()> rescue, std::chrono::milliseconds limit) {
  rescue_ = std::move(rescue);
  limit_ = limit;
  step_started_ = std::chrono::steady_clock::now();
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
  timer_.start(10);
}

void Script::Tick() {
  if (finished()) {
    timer_.stop();
    return;
  }
  // At most one step is tried per tick.
  Step& step = steps_[next_];
  if (step.ready()) {
    ++next_;
    step_started_ = std::chrono::steady_clock::now();
    // The action may open a box or a menu and so run a nested loop, from
    // which this timer ticks again: the step is counted as done before.
    step.act();
    return;
  }
  if (std::chrono::steady_clock::now() - step_started_ > limit_) {
    ADD_FAILURE() << "gave up waiting for: " << step.what;
    next_ = steps_.size();
    timer_.stop();
    if (rescue_) rescue_();
  }
}

int& TestArgc() {
  static int argc = 1;
  return argc;
}

// Static so QApplication's references stay valid for the whole program.
char** TestArgv() {
  static char name[] = "scrivlet_qt_tests";
  static char* argv[] = {name, nullptr};
  return argv;
}

void QtDesktopTest::SetUp() {
  if (!SharedDisplayProblem().empty()) GTEST_SKIP() << SharedDisplayProblem();
  for (const auto& tool : tools_) {
    // Tools are looked up on PATH once per test, before the desktop is built.
    if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  desktop_ = MakeQtDesktop(TestArgc(), TestArgv(), "Scrivlet");
}

}  // namespace scrivlet::test_support
