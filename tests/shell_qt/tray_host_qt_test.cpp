// The notification-area icon on a real XEmbed tray (trayer on Xvfb), clicked
// with xdotool as a user would.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QSystemTrayIcon>
#include <QWindow>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/app_icon_qt.h"
#include "shell_qt/qt_fixture.h"

namespace scrivlet::test_support {
namespace {

// How many pixels of `area` on the screen have a colour of the program's own
// icon: the tray's background shares none of them, so a docked icon that
// failed to draw shows none.
int IconPixelsAt(const QRect& area) {
  static const QSet<QRgb> colours = [] {
    QSet<QRgb> set;
    const QImage icon = MakeAppIcon().pixmap(32).toImage();
    for (int y = 0; y < icon.height(); ++y) {
      for (int x = 0; x < icon.width(); ++x) {
        const QRgb c = icon.pixel(x, y);
        if (qAlpha(c) == 255) set.insert(c | 0xff000000u);
      }
    }
    return set;
  }();
  if (area.isEmpty()) return 0;
  const QImage shot = QGuiApplication::primaryScreen()
                          ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                          .toImage();
  int hits = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if (colours.contains(shot.pixel(x, y) | 0xff000000u)) ++hits;
    }
  }
  return hits;
}

// A docked icon of about 22 pixels square shows well over this many.
constexpr int kDrawn = 40;

bool DockedAndDrawn() {
  const QRect at = Docked();
  return !at.isEmpty() && IconPixelsAt(at) >= kDrawn;
}

QAction* ActionCaptioned(QMenu* menu, const QString& caption) {
  for (QAction* action : menu->actions()) {
    if (action->text() == caption) return action;
  }
  return nullptr;
}

void ClickItem(QMenu* menu, const QString& caption) {
  QAction* action = ActionCaptioned(menu, caption);
  ASSERT_NE(action, nullptr) << "no item " << caption.toStdString();
  ClickAt(menu->mapToGlobal(menu->actionGeometry(action).center()), 1);
}

// The program's menu: Settings is the default, shown bold, and what a
// double-click runs.
TPopupMenu ProgramMenu(std::vector<std::string>& clicked, std::function<void()> then = {}) {
  TPopupMenu menu;
  auto item = [&](const char* name, const char* caption, bool is_default) {
    TMenuItem i;
    i.Name = name;
    i.Caption = caption;
    i.Default = is_default;
    i.OnClick = [&clicked, then, name] {
      clicked.push_back(name);
      if (then) then();
    };
    menu.Items.push_back(i);
  };
  item("Settings1", "Settings...", true);
  item("About1", "About...", false);
  item("N1", "-", false);
  item("Exit1", "Exit", false);
  return menu;
}

// Ends every loop a broken tray left running, so that the test fails rather
// than hangs.
void Rescue() {
  if (QMenu* menu = OpenMenu()) menu->hide();
  if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(0);
  QCoreApplication::exit(0);
}

class TrayQtTest : public QtDesktopTest {
 protected:
  TrayQtTest() : QtDesktopTest({"trayer", "xdotool"}) {}
  void SetUp() override {
    QtDesktopTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NE(desktop_->Tray(), nullptr);
    ASSERT_TRUE(trayer_.Start());
    ASSERT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "trayer did not take the notification area";
  }
  void TearDown() override {
    QtDesktopTest::TearDown();
    trayer_.Stop();
  }

  Trayer trayer_;
};

TEST_F(TrayQtTest, IconDocksDrawsShowsItsTipAndLeavesWhenRemoved) {
  const std::string tip = "Scrivlet - /dev/ttyUSB0";
  desktop_->Tray()->AddIcon(tip, [](TrayMouse) {});
  ASSERT_TRUE(WaitUntil(DockedAndDrawn))
      << "icon not in the tray or not drawn; " << IconPixelsAt(Docked()) << " of its pixels seen";
  const QRect at = Docked();
  MaybeScreenshot("tray-icon");

  MoveTo(at.center());
  EXPECT_TRUE(WaitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->inherits("QTipLabel") && w->isVisible()) {
        const auto* label = qobject_cast<QLabel*>(w);
        return label != nullptr && label->text() == QString::fromStdString(tip);
      }
    }
    return false;
  })) << "the tip did not show over the icon";

  // A new tip on the icon shown, as when the port goes away.
  desktop_->Tray()->SetTip("Scrivlet - disconnected");
  ASSERT_NE(TrayIcon(), nullptr);
  EXPECT_EQ(TrayIcon()->toolTip().toStdString(), "Scrivlet - disconnected");

  desktop_->Tray()->RemoveIcon();
  EXPECT_EQ(TrayIcon(), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return IconPixelsAt(at) == 0; })) << "the icon stayed in the tray";
}

struct MouseCase {
  const char* name;
  int button;
  int clicks;
  TrayMouse last;
};

void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.name; }

class TrayMouseQtTest : public TrayQtTest, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(TrayMouseQtTest, ClickReachesTheProgramAs) {
  std::vector<TrayMouse> seen;
  desktop_->Tray()->AddIcon("Scrivlet", [&](TrayMouse mouse) { seen.push_back(mouse); });
  ASSERT_TRUE(WaitUntil(DockedAndDrawn));

  ClickAt(Docked().center(), GetParam().button, GetParam().clicks);
  ASSERT_TRUE(WaitUntil([&] { return !seen.empty() && seen.back() == GetParam().last; }))
      << seen.size() << " reports, none the expected last one";
  // Everything before the last report is a press that means nothing yet.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], TrayMouse::kOther);
}

std::string MouseCaseName(const ::testing::TestParamInfo<MouseCase>& param_info) {
  return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Clicks, TrayMouseQtTest,
                         ::testing::Values(MouseCase{"LeftSingle", 1, 1, TrayMouse::kOther},
                                           MouseCase{"LeftDouble", 1, 2,
                                                     TrayMouse::kLeftDoubleClick},
                                           MouseCase{"Middle", 2, 1, TrayMouse::kOther},
                                           MouseCase{"Right", 3, 1, TrayMouse::kRightButtonUp}),
                         MouseCaseName);

struct MenuCase {
  const char* name;
  const char* choose;
  const char* runs;
  const char* disabled;  // "" for none
};

// What the user saw of the menu; read while it is open.
struct SeenMenu {
  std::vector<std::string> items;  // "-" for a separator
  std::vector<bool> enabled;       // of the items, separators left out
  std::string default_item;
  QRect menu_area;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class TrayMenuQtTest : public TrayQtTest, public ::testing::WithParamInterface<MenuCase> {};

// Right-click, pick an item with the mouse: the item's command runs once the
// menu has gone. The commands here do what "Exit" does: take the icon away
// and end the program, which must not pull anything from under the menu.
TEST_P(TrayMenuQtTest, RightClickMenuRunsTheChosenCommand) {
  std::vector<std::string> clicked;
  bool menu_gone_when_run = false;
  TPopupMenu menu = ProgramMenu(clicked, [&] {
    menu_gone_when_run = QApplication::activePopupWidget() == nullptr;
    desktop_->Tray()->RemoveIcon();
    desktop_->Loop().Quit();
  });
  for (auto& item : menu.Items) {
    if (item.Caption == GetParam().disabled) item.Enabled = false;
  }
  desktop_->Tray()->AddIcon("Scrivlet", [&](TrayMouse mouse) {
    if (mouse == TrayMouse::kRightButtonUp) desktop_->Tray()->PopupAtCursor(menu);
  });
  ASSERT_TRUE(WaitUntil(DockedAndDrawn));
  const QPoint pointer = Docked().center();

  SeenMenu seen;
  Script script;
  script.When(
      "the menu to open", [] { return OpenMenu() != nullptr; },
      [&] {
        QMenu* open = OpenMenu();
        for (QAction* action : open->actions()) {
          seen.items.push_back(action->isSeparator() ? "-" : action->text().toStdString());
          if (!action->isSeparator()) seen.enabled.push_back(action->isEnabled());
        }
        if (open->defaultAction() != nullptr) {
          seen.default_item = open->defaultAction()->text().toStdString();
        }
        // At the pointer: its top-left corner there, unless the screen edge
        // pushes it aside, which near a tray in a screen corner it does.
        seen.menu_area = open->geometry();
        MaybeScreenshot(std::string("tray-menu-") + GetParam().name);
        ClickItem(open, GetParam().choose);
      });
  script.Start(Rescue);

  ClickAt(pointer, 3);
  EXPECT_TRUE(desktop_->Loop().Run().ok());

  EXPECT_TRUE(script.finished());
  EXPECT_EQ(seen.items, (std::vector<std::string>{"Settings...", "About...", "-", "Exit"}));
  const bool settings_on = std::string(GetParam().disabled) != "Settings...";
  EXPECT_EQ(seen.enabled, (std::vector<bool>{settings_on, true, true}));
  EXPECT_EQ(seen.default_item, "Settings...");
  EXPECT_TRUE(seen.menu_area.adjusted(-4, -4, 4, 4).contains(pointer))
      << "menu at " << seen.menu_area.x() << "," << seen.menu_area.y() << " "
      << seen.menu_area.width() << "x" << seen.menu_area.height() << ", pointer at " << pointer.x()
      << "," << pointer.y();
  EXPECT_EQ(clicked, std::vector<std::string>{GetParam().runs});
  EXPECT_TRUE(menu_gone_when_run) << "the command ran with the menu still open";
  EXPECT_EQ(TrayIcon(), nullptr);
}

std::string MenuCaseName(const ::testing::TestParamInfo<MenuCase>& param_info) {
  return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Items, TrayMenuQtTest,
                         ::testing::Values(MenuCase{"About", "About...", "About1", ""},
                                           MenuCase{"ExitWithSettingsDisabled", "Exit", "Exit1",
                                                    "Settings..."}),
                         MenuCaseName);

// The About box is open and the user goes back to the tray: the menu works.
TEST_F(TrayQtTest, MenuWorksWhileABoxIsOpen) {
  std::vector<std::string> clicked;
  const TPopupMenu menu = ProgramMenu(clicked);
  desktop_->Tray()->AddIcon("Scrivlet", [&](TrayMouse mouse) {
    if (mouse == TrayMouse::kRightButtonUp) desktop_->Tray()->PopupAtCursor(menu);
  });
  ASSERT_TRUE(WaitUntil(DockedAndDrawn));

  auto open_box = [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box != nullptr && box->isVisible() ? box : nullptr;
  };
  Script script;
  script
      .When(
          "the box to open", [&] { return open_box() != nullptr; },
          [&] { ClickAt(Docked().center(), 3); })
      .When(
          "the menu to open over the box", [] { return OpenMenu() != nullptr; },
          [] { ClickItem(OpenMenu(), "Settings..."); })
      .When(
          "the command to run", [&] { return !clicked.empty(); },
          [&] {
            QAbstractButton* ok = open_box()->button(QMessageBox::Ok);
            ClickAt(ok->mapToGlobal(ok->rect().center()), 1);
          });
  script.Start(Rescue);

  desktop_->Boxes().ShowInformation("Scrivlet 0.9");

  EXPECT_TRUE(script.finished());
  EXPECT_EQ(clicked, std::vector<std::string>{"Settings1"});
}

// The panel may start after the program, or restart under it: the icon is
// shown once there is a tray to take it, without any word to the user before.
class LateTrayQtTest : public QtDesktopTest {
 protected:
  LateTrayQtTest() : QtDesktopTest({"trayer"}) {}
};

TEST_F(LateTrayQtTest, IconDocksWhenATrayAppearsAndAgainAfterItRestarts) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  desktop_->Tray()->AddIcon("Scrivlet", [](TrayMouse) {});
  // Nothing to show it in: no icon, and no window or box in its place.
  QCoreApplication::processEvents();
  EXPECT_TRUE(Docked().isEmpty());
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(w->isVisible()) << "a window showed: " << w->metaObject()->className();
  }

  Trayer trayer;
  ASSERT_TRUE(trayer.Start());
  EXPECT_TRUE(WaitUntil(DockedAndDrawn)) << "the icon did not go into the tray started later";

  trayer.Stop();
  ASSERT_TRUE(WaitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
  ASSERT_TRUE(trayer.Start());
  EXPECT_TRUE(WaitUntil(DockedAndDrawn)) << "the icon did not come back after a tray restart";
}

}  // namespace
}  // namespace scrivlet::test_support
