// The built program on a real X server (Xvfb) with a real notification area
// (trayer), driven by xdotool as a user would drive it.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program/program_fixture.h"
#include "support/child_process_linux.h"
#include "support/files.h"
#include "support/socat_pair_posix.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/x_session_posix.h"

namespace scrivlet::test_support {
namespace {

std::string Shell(const std::string& command) {
  std::string out;
  RunTool({"/bin/sh", "-c", command}, &out);
  return out;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Top-left corner and size of a window, from xwininfo.
bool WindowGeometry(const std::string& display, const std::string& window, Geometry& g) {
  const std::string info = Shell("DISPLAY=" + display + " xwininfo -id " + window + " 2>/dev/null");
  auto field = [&](const char* name, int& value) {
    const auto at = info.find(name);
    if (at == std::string::npos) return false;
    value = std::atoi(info.c_str() + at + std::char_traits<char>::length(name));
    return true;
  };
  return field("Absolute upper-left X:", g.x) && field("Absolute upper-left Y:", g.y) &&
         field("Width:", g.width) && field("Height:", g.height);
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "trayer", "xdotool", "xwininfo"}) {
      if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    server_ = std::make_unique<XServer>();
    ASSERT_EQ(server_->problem(), "");
    display_ = server_->display();
    ASSERT_TRUE(trayer_.Start(display_));
    ASSERT_TRUE(WaitFor([&] { return !TrayWindow().empty(); })) << "trayer did not start";
  }

  std::string X(const std::string& command) {
    return Shell("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
  }
  std::string TrayWindow() {
    std::istringstream ids(X("xdotool search --name '^panel$'"));
    std::string id;
    ids >> id;
    return id;
  }
  // Windows that the tray has taken in: its icons. The tray keeps a 1x1
  // window of its own among them.
  std::vector<std::string> TrayIcons() {
    std::vector<std::string> icons;
    std::istringstream tree(X("xwininfo -children -id " + TrayWindow()));
    std::string line;
    while (std::getline(tree, line)) {
      int width = 0, height = 0;
      const auto id_at = line.find("0x");
      const auto size_at = line.find(")  ");
      if (id_at == std::string::npos || size_at == std::string::npos) continue;
      if (std::sscanf(line.c_str() + size_at + 3, "%dx%d", &width, &height) != 2) continue;
      if (width > 4 && height > 4)
        icons.push_back(line.substr(id_at, line.find(' ', id_at) - id_at));
    }
    return icons;
  }
  bool Visible(const std::string& name) {
    return !X("xdotool search --onlyvisible --name '^" + name + "$'").empty();
  }
  void RightClickIcon() {
    const auto icons = TrayIcons();
    ASSERT_FALSE(icons.empty());
    Geometry g;
    ASSERT_TRUE(WindowGeometry(display_, icons.front(), g));
    // Come from elsewhere, as a hand does: the icon sees the pointer enter,
    // and rests there a moment before the click. Clicked at once, the menu
    // over an open box sometimes never showed.
    X("xdotool mousemove 10 10 sleep 0.1 mousemove " + std::to_string(g.x + g.width / 2) + " " +
      std::to_string(g.y + g.height / 2) + " sleep 0.5 click 3");
  }
  // A pop-up menu is a visible window that was not there before the click.
  // Counting would not do: the icon's tooltip may vanish as the menu opens.
  std::set<std::string> VisibleWindows() {
    std::istringstream ids(X("xdotool search --onlyvisible --name ''"));
    std::set<std::string> windows;
    std::string id;
    while (ids >> id) windows.insert(id);
    return windows;
  }
  bool NewWindowSince(const std::set<std::string>& before) {
    for (const auto& id : VisibleWindows()) {
      if (before.count(id) == 0) return true;
    }
    return false;
  }

  std::unique_ptr<XServer> server_;
  std::string display_;
  Trayer trayer_;
  TempDir server_dir_;
};

TEST_F(DesktopTest, TrayMenuAboutWhileCapturingThenExit) {
  SocatPair line;
  Installation inst("[General]\nCOMDevice=" + line.device_path() + "\nOutputFile=latest.txt\n");
  std::vector<std::string> env = inst.Environment();
  env.push_back("DISPLAY=" + display_);
  env.push_back("QT_QPA_PLATFORM=xcb");
  auto program = inst.Run({}, env);

  ASSERT_TRUE(WaitFor([&] { return TrayIcons().size() == 1 || !program->Running(); }))
      << Slurp(inst.dir() + "stderr.txt");
  ASSERT_TRUE(program->Running());

  // Right button: the menu opens. Keyboard: the third item is "About...".
  const auto before = VisibleWindows();
  RightClickIcon();
  ASSERT_TRUE(WaitFor([&] { return NewWindowSince(before); })) << "no menu appeared";
  X("xdotool key Down Down Down Return");
  ASSERT_TRUE(WaitFor([&] { return Visible("Information"); })) << "no About box";

  // The box is modal, yet what arrives meanwhile is captured.
  line.Send("while the box is open\r\n");
  EXPECT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "while the box is open"; }));

  // "Exit" from the menu while the box is still open: the box goes, the
  // program ends, the log is written out and the icon is gone.
  const auto with_box = VisibleWindows();
  RightClickIcon();
  const bool menu = WaitFor([&] { return NewWindowSince(with_box); });
  if (!menu) X("import -window root /tmp/desktop-fail.png");
  ASSERT_TRUE(menu) << "no menu over the box; the program said: "
                    << Slurp(inst.dir() + "stderr.txt");
  X("xdotool key Up Return");
  EXPECT_EQ(program->AwaitExitCode(), 0);
  EXPECT_EQ(Slurp(inst.dir() + "Scrivlet.log"), "while the box is open\r\n");
  EXPECT_TRUE(WaitFor([&] { return TrayIcons().empty(); }));
  EXPECT_FALSE(Visible("Information"));
}

// A desktop whose module (or the Qt it needs) is missing still captures,
// headless, and says why.
TEST_F(DesktopTest, WithoutTheDesktopModuleItCapturesHeadless) {
  SocatPair line;
  Installation inst("[General]\nCOMDevice=" + line.device_path() + "\nOutputFile=latest.txt\n");
  std::filesystem::remove(inst.dir() + "scrivlet-desktop-qt.so");
  std::vector<std::string> env = inst.Environment();
  env.push_back("DISPLAY=" + display_);
  auto program = inst.Run({}, env);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(inst.dir() + "Scrivlet.log"); }));
  line.Send("headless all the same\r");
  EXPECT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "headless all the same"; }));
  EXPECT_TRUE(TrayIcons().empty());
  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  const std::string err = Slurp(inst.dir() + "stderr.txt");
  EXPECT_NE(err.find("scrivlet-desktop-qt.so"), std::string::npos) << err;
  EXPECT_NE(err.find("running headless"), std::string::npos) << err;
}

// The same program with a notification server on its session bus: the tray
// takes the icon, so nothing is said.
TEST_F(DesktopTest, WithANotificationAreaNoNotificationIsSent) {
  NotificationBus bus(display_, server_dir_.path());
  if (!bus.problem().empty()) GTEST_SKIP() << bus.problem();
  SocatPair line;
  Installation inst("[General]\nCOMDevice=" + line.device_path() + "\n");
  std::vector<std::string> env = inst.Environment();
  env.insert(env.end(), {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
                         "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  auto program = inst.Run({}, env);
  ASSERT_TRUE(WaitFor([&] { return TrayIcons().size() == 1 || !program->Running(); }));
  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  EXPECT_TRUE(bus.Texts().empty());
  const std::string err = Slurp(inst.dir() + "stderr.txt");
  EXPECT_EQ(err.find("without an icon"), std::string::npos) << err;
}

// A desktop with no notification area at all (no tray started), as GNOME
// without its extension: one notification and one stderr line say that the
// program runs and how to reach it, and what they say works.
TEST(TraylessDesktopTest, SaysOnceHowToReachTheProgramAndGoesOnCapturing) {
  if (FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  XServer server;
  ASSERT_EQ(server.problem(), "");
  TempDir bus_dir;
  NotificationBus bus(server.display(), bus_dir.path());
  if (!bus.problem().empty()) GTEST_SKIP() << bus.problem();
  SocatPair line;
  Installation inst("[General]\nCOMDevice=" + line.device_path() + "\nOutputFile=latest.txt\n");
  const std::string settings = inst.dir() + "Scrivlet.ini";
  std::vector<std::string> env = inst.Environment();
  env.insert(env.end(), {"DISPLAY=" + server.display(), "QT_QPA_PLATFORM=xcb",
                         "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  auto program = inst.Run({"--config", settings}, env);

  ASSERT_TRUE(WaitFor([&] { return !bus.Texts().empty() || !program->Running(); }))
      << Slurp(inst.dir() + "stderr.txt");
  const std::string notice = bus.Texts().front();
  EXPECT_NE(notice.find("runs without an icon"), std::string::npos) << notice;
  EXPECT_NE(notice.find("`scrivlet --config " + settings + " --status`"), std::string::npos)
      << notice;
  line.Send("unseen but kept\r\n");
  EXPECT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "unseen but kept"; }));

  // The commands named work as given.
  auto status = inst.Run({"--config", settings, "--status"}, env, "status.txt");
  EXPECT_EQ(status->AwaitExitCode(), 0) << Slurp(inst.dir() + "status.txt");
  auto quit = inst.Run({"--config", settings, "--quit"}, env, "quit.txt");
  EXPECT_EQ(quit->AwaitExitCode(), 0) << Slurp(inst.dir() + "quit.txt");
  EXPECT_EQ(program->AwaitExitCode(), 0);

  EXPECT_EQ(bus.Texts(), std::vector<std::string>{notice}) << "said more than once";
  const std::string err = Slurp(inst.dir() + "stderr.txt");
  std::size_t lines = 0;
  for (auto at = err.find("scrivlet: " + notice + "\n"); at != std::string::npos;
       at = err.find("scrivlet: " + notice + "\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << err;
}

}  // namespace
}  // namespace scrivlet::test_support
