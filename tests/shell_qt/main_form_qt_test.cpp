// The program's form on the Qt desktop, over a real serial line (socat): what
// it says when the desktop has no notification area and no notification
// service, and the "Start at login" item of its tray menu. The notification
// itself is tested on the built program (tests/program/desktop_test.cpp): Qt's
// session bus works under the first application object of a process only.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QWindow>
#include <cstdio>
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
  bool enabled = true;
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
          seen.push_back({text, action->isCheckable(), action->isChecked(), action->isEnabled()});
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
  ASSERT_EQ(seen.size(), 8u);
  std::vector<std::string> captions;
  for (const SeenItem& item : seen) captions.push_back(item.caption);
  // A copy started with --config names its instance and port first.
  const std::string instance = std::filesystem::path(settings_).stem().string() + " (COM";
  EXPECT_TRUE(captions[0].starts_with(instance)) << captions[0];
  EXPECT_FALSE(seen[0].enabled);
  captions.erase(captions.begin());
  EXPECT_EQ(captions, (std::vector<std::string>{"-", "Settings...", "Status...", "About...",
                                                "Start at login", "-", "Exit"}));
  EXPECT_TRUE(seen[5].checkable);
  EXPECT_FALSE(seen[5].checked);
  EXPECT_FALSE(seen[2].checkable);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(entry); })) << entry;
  EXPECT_NE(Slurp(entry).find("\nExec=/opt/scrivlet/scrivlet --config " + settings_ + "\n"),
            std::string::npos)
      << Slurp(entry);

  seen = ChooseFromTrayMenu("Start at login");
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_TRUE(seen[5].checked) << "the item does not show the entry written";
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(entry); }));

  // Written by hand (or by another copy's menu): the item shows it.
  std::filesystem::create_directories(dir_.path() + "config/autostart");
  std::ofstream(entry) << "[Desktop Entry]\n";
  seen = ChooseFromTrayMenu("(none)");
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_TRUE(seen[5].checked);
}

// The status window, found through the widget tree; null while none shows.
QWidget* StatusWindowShown() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->findChild<QLabel*>(QStringLiteral("newest")) != nullptr)
      return top;
  }
  return nullptr;
}

int StatusWindowsMade() {
  int made = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    made += top->findChild<QLabel*>(QStringLiteral("newest")) != nullptr ? 1 : 0;
  }
  return made;
}

// A scale whose load rises and falls: one reading each 40 ms for `ms`,
// from where `step` left off. Returns the last value sent, as the scale
// writes it.
std::string Weigh(SocatPair& line, int& step, std::chrono::milliseconds ms) {
  std::string last;
  for (auto left = ms; left.count() > 0; left -= std::chrono::milliseconds(40)) {
    // A triangle between 10 and 30 kg, one period per 100 readings.
    const int phase = step++ % 100;
    const int centigrams = 1000 + (phase < 50 ? phase : 100 - phase) * 40 + step % 7;
    char text[32];
    std::snprintf(text, sizeof text, "ST,GS,+%05d.%02dkg", centigrams / 100, centigrams % 100);
    line.Send(std::string(text) + "\r\n");
    last = text;
    WaitUntil([] { return false; }, std::chrono::milliseconds(40));
  }
  return last;
}

TEST_F(FormTrayQtTest, TheStatusWindowFollowsAScale) {
  StartForm(true);
  ASSERT_TRUE(WaitUntil([] { return !Docked().isEmpty(); }));

  std::vector<SeenItem> seen = ChooseFromTrayMenu("Status...");
  ASSERT_TRUE(WaitUntil([] { return StatusWindowShown() != nullptr; })) << "no status window";
  QWidget* window = StatusWindowShown();
  auto* newest = window->findChild<QLabel*>(QStringLiteral("newest"));
  auto* plot = window->findChild<QWidget*>(QStringLiteral("plot"));
  auto* lines = window->findChild<QPlainTextEdit*>(QStringLiteral("lines"));
  ASSERT_TRUE(newest != nullptr && plot != nullptr && lines != nullptr);
  EXPECT_EQ(newest->text().toStdString(), "no reading");

  int step = 0;
  Weigh(line_, step, std::chrono::milliseconds(2500));
  line_.Send("OVERLOAD\r\n");  // no number: the plot and the value stay
  ASSERT_TRUE(
      WaitUntil([&] { return lines->toPlainText().endsWith(QStringLiteral("OVERLOAD\n")); }));
  const std::string before_value = newest->text().toStdString();
  const QImage before = plot->grab().toImage();
  EXPECT_NE(before_value, "no reading");

  const std::string last = Weigh(line_, step, std::chrono::milliseconds(2000));
  // The value shown is the last one sent, without the scale's padding.
  // "ST,GS,+00012.50kg" shows as "12.5 kg".
  std::string digits = last.substr(7, 8);
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.starts_with('.')) digits.insert(0, "0");
  digits.erase(digits.find_last_not_of('0') + 1);
  if (digits.ends_with('.')) digits.pop_back();
  ASSERT_TRUE(WaitUntil([&] { return newest->text().toStdString() == digits + " kg"; }))
      << newest->text().toStdString() << " shown, " << last << " sent";
  WaitUntil([] { return false; }, std::chrono::milliseconds(400));
  const QImage after = plot->grab().toImage();
  EXPECT_NE(before, after) << "the plot did not change";
  EXPECT_EQ(lines->toPlainText().count(QLatin1Char('\n')), 20);
  const auto* stats = window->findChild<QLabel*>(QStringLiteral("stats"));
  EXPECT_TRUE(stats->text().startsWith(QStringLiteral("min 10"))) << stats->text().toStdString();

  // Kept for a person to look at.
  const std::string artefacts = SCRIVLET_ARTEFACT_DIR;
  std::filesystem::create_directories(artefacts);
  EXPECT_TRUE(window->grab().save(QString::fromStdString(artefacts + "/status_window_qt.png")));
  MaybeScreenshot("status_window");

  // Asked again, and by a double-click on the icon: the same window.
  ChooseFromTrayMenu("Status...");
  form_->TarnTray1->HandleIconMessage(TrayMouse::kLeftDoubleClick);
  QCoreApplication::processEvents();
  EXPECT_EQ(StatusWindowShown(), window);
  EXPECT_EQ(StatusWindowsMade(), 1);

  // Closed, it changes nothing in capture.
  window->close();
  ASSERT_TRUE(WaitUntil([] { return StatusWindowShown() == nullptr; }));
  line_.Send("after the window\r\n");
  EXPECT_TRUE(WaitUntil([&] { return Slurp(dir_.path() + "latest.txt") == "after the window"; }));
  form_->TarnTray1->HandleIconMessage(TrayMouse::kLeftDoubleClick);
  ASSERT_TRUE(WaitUntil([] { return StatusWindowShown() != nullptr; }));
  // Opened anew, it starts from what arrives from now on.
  EXPECT_EQ(newest->text().toStdString(), "no reading");

  // The state says since when the port is away, and why.
  const auto state_shown = [&](const QString& start) {
    for (const QLabel* label : window->findChildren<QLabel*>()) {
      if (label->text().startsWith(start)) return true;
    }
    return false;
  };
  EXPECT_TRUE(state_shown(QStringLiteral("capturing")));
  line_.Kill();
  ASSERT_TRUE(WaitUntil([&] { return state_shown(QStringLiteral("port away since 20")); }))
      << "the state does not show the port away";
  line_.Start();
  EXPECT_TRUE(WaitUntil([&] { return state_shown(QStringLiteral("capturing")); },
                        std::chrono::seconds(10)));
}

}  // namespace
}  // namespace scrivlet::test_support
