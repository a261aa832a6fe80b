#pragma once
// A real X display for the Qt desktop tests: an Xvfb server, Debian's trayer
// as the notification area, and xdotool as the user's hand.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <QPoint>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/desktop.h"

namespace scrivlet::test_support {

// The full path of `name` on PATH, or "" when it is not installed.
std::string FindProgram(const std::string& name);

// Runs a tool to its end; returns its exit status, or -1 when it did not
// start or end normally. `out` receives its standard output.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr);

// A background process, ended and reaped with the object.
class Child {
 public:
  Child() = default;
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // `argv[0]` is a full path. Descriptors without FD_CLOEXEC stay open in
  // the child; its output goes to /dev/null. It ends when this process does.
  bool Start(const std::vector<std::string>& argv);
  bool Running();
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// An Xvfb server on a display number it chose itself, so that test programs
// running side by side do not collide.
class XServer {
 public:
  // Empty `display()` and a reason in `problem()` when it could not start.
  XServer();
  const std::string& display() const { return display_; }
  const std::string& problem() const { return problem_; }
  void Stop() { server_.Stop(); }

 private:
  Child server_;
  std::string display_;
  std::string problem_;
};

// The display every test of this program shares; DISPLAY points at it. Empty
// with a reason when there is none (Xvfb missing), and the tests skip.
const std::string& SharedDisplayProblem();

// Debian's trayer: an XEmbed notification area at the bottom right of the
// screen on $DISPLAY.
class Trayer {
 public:
  bool Start();
  void Stop() { trayer_.Stop(); }

 private:
  Child trayer_;
};

// The user's mouse, through xdotool: moves to `at` and clicks `button`.
void ClickAt(QPoint at, int button, int repeat = 1);
void MoveTo(QPoint at);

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
