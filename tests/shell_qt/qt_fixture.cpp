/*
 * Gives the Qt desktop tests one X display for the whole program and the helpers that use it. A
 * gtest global environment starts an X server before the first test, points DISPLAY at it and
 * records why when it cannot. xdotool moves and clicks the pointer. The Qt queries find the tray
 * icon and the shown popup. WaitUntil and Script keep Qt events served while a test waits, and
 * Script's steps run from a timer, so they advance inside nested menu and box loops too.
 * QtDesktopTest skips without the display or a needed tool, and otherwise builds the program's
 * Desktop.
 */
#include "shell_qt/qt_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWindow>
#include <cstdlib>

#include "support/wait_for.h"

// Under LeakSanitizer: libdbus, which Qt loads for its desktop integration,
// keeps a buffer to the end of the process. Not ours to fix or to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace scrivlet::test_support {
namespace {

// gtest runs SetUp once before the first test and TearDown after the last; the variables must be
// set before any QApplication exists, or Qt keeps its earlier platform and display.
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
    // DISPLAY is only overwritten once the server reports no problem, so a failed start leaves the
    // caller's display alone and every test skips.
    if (problem_.empty()) ::setenv("DISPLAY", server_->display().c_str(), 1);
  }
  void TearDown() override { server_.reset(); }

  static std::string problem_;

 private:
  std::unique_ptr<XServer> server_;
};

// Stands until SetUp runs, so tests that run without this environment skip rather than use no
// display.
std::string SharedDisplay::problem_ = "the shared display was not set up";

// AddGlobalTestEnvironment takes ownership; assigning at static initialisation registers it before
// main runs the tests.
[[maybe_unused]] ::testing::Environment* const kSharedDisplay =
    ::testing::AddGlobalTestEnvironment(new SharedDisplay);

}  // namespace

const std::string& SharedDisplayProblem() { return SharedDisplay::problem_; }

// For at=(100,200), button 3, repeat 2 this runs "xdotool mousemove 100 200 click --repeat 2
// --delay 80 3"; options go before the button number.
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
  EXPECT_EQ(RunTool({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y())}), 0)
      << "xdotool failed to move to " << at.x() << "," << at.y();
}

// Needs qApp to exist; returns the first QSystemTrayIcon found among its children.
QSystemTrayIcon* TrayIcon() { return qApp->findChild<QSystemTrayIcon*>(); }

QRect Docked() {
  QSystemTrayIcon* icon = TrayIcon();
  return icon != nullptr ? icon->geometry() : QRect();
}

QMenu* OpenMenu() {
  // A popup counts only when its native window is exposed, so a click sent to it lands on drawn
  // items.
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (menu == nullptr || !menu->isVisible() || menu->windowHandle() == nullptr ||
      !menu->windowHandle()->isExposed()) {
    return nullptr;
  }
  return menu;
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
  return WaitFor(
      [&] {
        // Checks before serving events, so a condition already met returns without running the
        // loop.
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return false;
      },
      limit);
}

// Steps run strictly in the order added; returning *this lets calls chain.
Script& Script::When(std::string what, std::function<bool()> ready, std::function<void()> act) {
  steps_.push_back(Step{std::move(what), std::move(ready), std::move(act)});
  return *this;
}

void Script::Start(std::function<void()> rescue, std::chrono::milliseconds limit) {
  rescue_ = std::move(rescue);
  limit_ = limit;
  step_started_ = std::chrono::steady_clock::now();
  // With timer_ as context, the connection goes when the Script is destroyed, so no tick reaches a
  // dead object.
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
  timer_.start(10);
}

void Script::Tick() {
  if (finished()) {
    timer_.stop();
    return;
  }
  Step& step = steps_[next_];
  if (step.ready()) {
    ++next_;
    step_started_ = std::chrono::steady_clock::now();
    // The action may open a box or a menu and so run a nested loop, from
    // which this timer ticks again: the step is counted as done before.
    step.act();
    return;
  }
  // The limit counts from Start or from when the previous step acted, not from the start of the
  // script.
  if (std::chrono::steady_clock::now() - step_started_ > limit_) {
    ADD_FAILURE() << "gave up waiting for: " << step.what;
    // Marking every step done keeps nested ticks still queued from acting after the failure.
    next_ = steps_.size();
    timer_.stop();
    if (rescue_) rescue_();
  }
}

int& TestArgc() {
  // Static storage so the count outlives every Desktop built from it.
  static int argc = 1;
  return argc;
}

char** TestArgv() {
  static char name[] = "scrivlet_qt_tests";
  static char* argv[] = {name, nullptr};
  return argv;
}

void QtDesktopTest::SetUp() {
  if (!SharedDisplayProblem().empty()) GTEST_SKIP() << SharedDisplayProblem();
  for (const auto& tool : tools_) {
    if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  // Only reached when nothing was skipped; TearDown destroys it before the next test builds its
  // own.
  desktop_ = MakeQtDesktop(TestArgc(), TestArgv(), "Scrivlet");
}

}  // namespace scrivlet::test_support
