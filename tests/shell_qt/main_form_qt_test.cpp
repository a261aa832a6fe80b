// The program's form on the Qt desktop, over a real serial line (socat): what
// it says when the desktop has no notification area and no notification
// service, and the "Start at login" item of its tray menu. The notification
// itself is tested on the built program (tests/program/desktop_test.cpp): Qt's
// session bus works under the first application object of a process only.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/clock.h"
#include "capture/file_system.h"
#include "shell/application.h"
#include "shell/main_form.h"
#include "shell_qt/qt_fixture.h"
#include "support/files.h"
#include "support/socat_pair_posix.h"
#include "support/temp_dir.h"
#include "support/x_session_posix.h"

namespace scrivlet::test_support {
namespace {

// How often `line` is a whole line of `text`; the toolkit may add lines of
// its own to stderr.
int LinesEqualTo(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  std::string each;
  int count = 0;
  while (std::getline(lines, each)) count += each == line ? 1 : 0;
  return count;
}

// The form as the program runs it, capturing from a socat line into `dir_`.
class FormQtTest : public QtDesktopTest {
 protected:
  explicit FormQtTest(std::vector<std::string> tools = {}) : QtDesktopTest(std::move(tools)) {}

  void SetUp() override {
    QtDesktopTest::SetUp();
    if (IsSkipped()) return;
    ::setenv("XDG_CONFIG_HOME", (dir_.path() + "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_.path()).c_str(), 1);
    settings_ = dir_.path() + "port.ini";
    std::ofstream(settings_) << "[General]\nCOMDevice=" << line_.device_path()
                             << "\nOutputFile=latest.txt\n";
  }
  void TearDown() override {
    form_.reset();
    application_.reset();
    QtDesktopTest::TearDown();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  // `config` as --config would give it; empty for the settings beside the
  // executable (here: the same file, found without the option).
  void StartForm(bool with_config) {
    application_ = std::make_unique<TApplication>(*desktop_, "scrivlet");
    environment_ = std::make_unique<ProgramEnvironment>(
        ProgramEnvironment{"/opt/scrivlet/scrivlet",
                           settings_,
                           InstanceKey{"scrivlet", with_config ? settings_ : ""},
                           {},
                           SystemFileSystem(),
                           SystemClock()});
    form_ = std::make_unique<TForm1>(*application_, *environment_);
    ASSERT_FALSE(form_->MainInstance1->AnotherCopyRuns());
    form_->FormCreate();
    ASSERT_TRUE(form_->VaComm1.Active());
  }

  TempDir dir_;
  SocatPair line_;
  std::string settings_;
  std::unique_ptr<TApplication> application_;
  std::unique_ptr<ProgramEnvironment> environment_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(FormQtTest, WithoutANotificationServiceStderrAloneSaysIt) {
  // No bus at all, as on a desktop session without one.
  ::testing::internal::CaptureStderr();
  StartForm(false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(LinesEqualTo(err, "scrivlet: " + NoIconNotice("")), 1) << err;
  EXPECT_NE(err.find("`scrivlet --status`"), std::string::npos) << err;
  // A settings path is given so that it can be pasted into a shell as it is.
  EXPECT_NE(NoIconNotice("/tmp/my ports/it's.ini")
                .find("`scrivlet --config '/tmp/my ports/it'\\''s.ini' --quit`"),
            std::string::npos)
      << NoIconNotice("/tmp/my ports/it's.ini");

  // Capture goes on without the icon.
  line_.Send("unseen but kept\r\n");
  EXPECT_TRUE(WaitUntil([&] { return Slurp(dir_.path() + "latest.txt") == "unseen but kept"; }));
}

class FormTrayQtTest : public FormQtTest {
 protected:
  FormTrayQtTest() : FormQtTest({"trayer", "xdotool"}) {}
  void SetUp() override {
    FormQtTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(trayer_.Start());
    ASSERT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  }
  void TearDown() override {
    FormQtTest::TearDown();
    trayer_.Stop();
  }
  Trayer trayer_;
};

struct SeenItem {
  std::string caption;
  bool checkable = false;
  bool checked = false;
};

// Right-clicks the icon, notes the menu and clicks `caption` in it.
std::vector<SeenItem> ChooseFromTrayMenu(const std::string& caption) {
  std::vector<SeenItem> seen;
  Script script;
  script.When(
      "the menu to open", [] { return OpenMenu() != nullptr; },
      [&] {
        QMenu* open = OpenMenu();
        QAction* chosen = nullptr;
        for (QAction* action : open->actions()) {
          const std::string text = action->isSeparator() ? "-" : action->text().toStdString();
          seen.push_back({text, action->isCheckable(), action->isChecked()});
          if (text == caption) chosen = action;
        }
        if (chosen == nullptr) {
          open->hide();
          return;
        }
        ClickAt(open->mapToGlobal(open->actionGeometry(chosen).center()), 1);
      });
  script.Start([] {
    if (QMenu* menu = OpenMenu()) menu->hide();
  });
  // Come from elsewhere and rest a moment, as a hand does: the icon must
  // see the pointer enter before the click.
  MoveTo(QPoint(10, 10));
  MoveTo(Docked().center());
  WaitUntil([] { return false; }, std::chrono::milliseconds(300));
  ClickAt(Docked().center(), 3);
  WaitUntil([&] { return script.finished() && OpenMenu() == nullptr; });
  // The command runs once the menu's own loop has ended.
  QCoreApplication::processEvents();
  return seen;
}

TEST_F(FormTrayQtTest, StartAtLoginWritesAndRemovesTheUsersEntry) {
  StartForm(true);
  ASSERT_TRUE(WaitUntil([] { return !Docked().isEmpty(); }));
  const std::string entry = dir_.path() + "config/autostart/" + AutostartFileName(settings_);

  std::vector<SeenItem> seen = ChooseFromTrayMenu("Start at login");
  ASSERT_EQ(seen.size(), 5u);
  const std::vector<std::string> captions = {seen[0].caption, seen[1].caption, seen[2].caption,
                                             seen[3].caption, seen[4].caption};
  EXPECT_EQ(captions,
            (std::vector<std::string>{"Settings...", "About...", "Start at login", "-", "Exit"}));
  EXPECT_TRUE(seen[2].checkable);
  EXPECT_FALSE(seen[2].checked);
  EXPECT_FALSE(seen[0].checkable);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(entry); })) << entry;
  EXPECT_NE(Slurp(entry).find("\nExec=/opt/scrivlet/scrivlet --config " + settings_ + "\n"),
            std::string::npos)
      << Slurp(entry);

  seen = ChooseFromTrayMenu("Start at login");
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[2].checked) << "the item does not show the entry written";
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(entry); }));

  // Written by hand (or by another copy's menu): the item shows it.
  std::filesystem::create_directories(dir_.path() + "config/autostart");
  std::ofstream(entry) << "[Desktop Entry]\n";
  seen = ChooseFromTrayMenu("(none)");
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[2].checked);
}

}  // namespace
}  // namespace scrivlet::test_support
