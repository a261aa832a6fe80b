#pragma once
// The Qt desktop tests' side of a real X display: one Xvfb server for the
// whole test program, xdotool as the user's hand, and Qt's event loop run
// while a test waits.

#include <gtest/gtest.h>

#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/desktop.h"
#include "support/child_process_linux.h"
#include "support/x_session_posix.h"

namespace scrivlet::test_support {

// The display every test of this program shares; DISPLAY points at it. Empty
// with a reason when there is none (Xvfb missing), and the tests skip.
const std::string& SharedDisplayProblem();

// The user's mouse, through xdotool: moves to `at` and clicks `button`.
void ClickAt(QPoint at, int button, int repeat = 1);
void MoveTo(QPoint at);

// The program's notification-area icon, or nullptr while it has none.
QSystemTrayIcon* TrayIcon();
// The icon's place on the screen once the tray has taken it in; empty before.
QRect Docked();
// The popup menu open and shown on the screen, or nullptr.
QMenu* OpenMenu();

// The X window name as the server holds it.
std::string WindowName(unsigned long window);

// Saves the whole screen when SCRIVLET_QT_SCREENSHOT_DIR names a directory,
// for a person to look at; does nothing otherwise.
void MaybeScreenshot(const std::string& name);

// Serves Qt events until `done` or until `limit` has passed; returns `done`.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(5));

// Steps run from the event loop (and from the nested loops of boxes and
// menus, which is where these tests need them): each waits for its condition
// and then acts. A step that waits longer than the limit fails the test and
// runs `rescue`, which must get the test's loops to end.
class Script {
 public:
  Script& When(std::string what, std::function<bool()> ready, std::function<void()> act);
  void Start(std::function<void()> rescue,
             std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool finished() const { return next_ >= steps_.size(); }

 private:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  void Tick();

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::function<void()> rescue_;
  std::chrono::milliseconds limit_{0};
  std::chrono::steady_clock::time_point step_started_;
  QTimer timer_;
};

// The application's command line: QApplication keeps references to both.
int& TestArgc();
char** TestArgv();

// A Qt desktop on the shared display, made the way the program makes it.
// Skips when the display or one of the `tools` is missing.
class QtDesktopTest : public ::testing::Test {
 protected:
  explicit QtDesktopTest(std::vector<std::string> tools = {}) : tools_(std::move(tools)) {}
  void SetUp() override;
  void TearDown() override { desktop_.reset(); }

  std::unique_ptr<Desktop> desktop_;

 private:
  std::vector<std::string> tools_;
};

}  // namespace scrivlet::test_support
