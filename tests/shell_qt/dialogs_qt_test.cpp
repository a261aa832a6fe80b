// The Qt desktop's message boxes as a user meets them: on the X server,
// answered with a click.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/unique_fd_posix.h"
#include "loop/descriptor_loop_posix.h"
#include "shell_qt/qt_fixture.h"

namespace scrivlet::test_support {
namespace {

QMessageBox* OpenBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible() || box->windowHandle() == nullptr ||
      !box->windowHandle()->isExposed()) {
    return nullptr;
  }
  return box;
}

void ClickOk(QMessageBox* box) {
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  ASSERT_NE(ok, nullptr);
  ClickAt(ok->mapToGlobal(ok->rect().center()), 1);
}

struct BoxCase {
  const char* name;
  std::function<void(Dialogs&, const std::string&)> show;
  const char* caption;
  QMessageBox::Icon icon;
};

// What the user sees of a box; read while it is open.
struct SeenBox {
  std::string x_title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
  bool ok_button = false;
  bool text_shown_verbatim = false;
  QPoint centre;
  QPoint screen_centre;
};

// Names the case in test listings, rather than a dump of its bytes.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class DialogsQtTest : public QtDesktopTest, public ::testing::WithParamInterface<BoxCase> {
 protected:
  DialogsQtTest() : QtDesktopTest({"xdotool"}) {}
};

// Received text and port names are shown as they are: "<" starts no markup.
constexpr const char* kText = "<b>COM3</b>: 42 bytes lost & <i>kept</i>";

TEST_P(DialogsQtTest, BoxShowsCaptionIconAndOkAndReturnsWhenClicked) {
  SeenBox seen;
  bool returned = false;

  Script script;
  script.When(
      "the box to open", [] { return OpenBox() != nullptr; },
      [&] {
        QMessageBox* box = OpenBox();
        seen.x_title = WindowName(box->winId());
        seen.icon = box->icon();
        seen.buttons = static_cast<int>(box->buttons().size());
        seen.ok_button = box->button(QMessageBox::Ok) != nullptr;
        // Markup would be swallowed and the label narrower than the raw text.
        const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        seen.text_shown_verbatim =
            label != nullptr && label->sizeHint().width() >=
                                    QFontMetrics(label->font()).horizontalAdvance(QString(kText));
        seen.centre = box->frameGeometry().center();
        seen.screen_centre = box->screen()->geometry().center();
        ClickOk(box);
      });
  script.Start([] {
    if (QMessageBox* box = OpenBox()) box->done(0);
    QCoreApplication::exit(0);
  });

  // Shown from inside the running program, as the menu commands show them.
  QTimer::singleShot(0, [&] {
    GetParam().show(desktop_->Boxes(), kText);
    returned = true;
    desktop_->Loop().Quit();
  });
  EXPECT_TRUE(desktop_->Loop().Run().ok());

  ASSERT_TRUE(script.finished());
  EXPECT_TRUE(returned) << "the box did not return after OK";
  EXPECT_EQ(seen.x_title, GetParam().caption);
  EXPECT_EQ(seen.icon, GetParam().icon);
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_TRUE(seen.ok_button);
  EXPECT_TRUE(seen.text_shown_verbatim) << "the text was taken for markup";
  // Qt places the box so that it would be centred with a window manager's
  // frame around it (allowing up to 10 pixels at the sides, 40 for a title
  // bar); with no window manager here, the bare box sits up to that much up
  // and to the left of the middle.
  const QPoint off = seen.screen_centre - seen.centre;
  EXPECT_TRUE(off.x() >= -2 && off.x() <= 12 && off.y() >= -2 && off.y() <= 42)
      << "box centred at " << seen.centre.x() << "," << seen.centre.y() << ", screen centre "
      << seen.screen_centre.x() << "," << seen.screen_centre.y();
}

void ShowMessageBox(Dialogs& boxes, const std::string& text) {
  boxes.ShowMessage("Scrivlet", text);
}
void ShowInformationBox(Dialogs& boxes, const std::string& text) { boxes.ShowInformation(text); }
void ShowErrorBox(Dialogs& boxes, const std::string& text) { boxes.ShowError("Scrivlet", text); }

std::string CaseName(const ::testing::TestParamInfo<BoxCase>& param_info) {
  return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, DialogsQtTest,
    ::testing::Values(BoxCase{"Message", ShowMessageBox, "Scrivlet", QMessageBox::NoIcon},
                      BoxCase{"Information", ShowInformationBox, "Information",
                              QMessageBox::Information},
                      BoxCase{"Error", ShowErrorBox, "Scrivlet", QMessageBox::Critical}),
    CaseName);

using DialogsLoopQtTest = QtDesktopTest;

// The capture goes on while a box waits for the user.
TEST_F(DialogsLoopQtTest, ArrivalsAreServedWhileABoxIsOpen) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd reader(fds[0]);
  const UniqueFd writer(fds[1]);
  bool arrived_with_box_open = false;
  auto watch = desktop_->Loop().WatchReadable(reader.get(), [&] {
    char c;
    if (::read(reader.get(), &c, 1) == 1) arrived_with_box_open = OpenBox() != nullptr;
  });

  Script script;
  script
      .When(
          "the box to open", [] { return OpenBox() != nullptr; },
          [&] { ASSERT_EQ(::write(writer.get(), "x", 1), 1); })
      .When(
          "the arrival", [&] { return arrived_with_box_open; }, [] { OpenBox()->done(0); });
  script.Start([] {
    if (QMessageBox* box = OpenBox()) box->done(0);
  });

  desktop_->Boxes().ShowMessage("Scrivlet", "Waiting");
  watch.reset();
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(arrived_with_box_open);
}

// The program lives in the tray: a box closed from its title bar (close(),
// as the window manager's button does; there is none here) leaves it running.
TEST_F(DialogsLoopQtTest, ClosingTheLastBoxLeavesTheProgramRunning) {
  bool box_returned = false;
  int ticks_after = 0;
  bool still_running = false;
  Script script;
  script
      .When(
          "the box to open", [] { return OpenBox() != nullptr; }, [] { OpenBox()->close(); })
      // A quit that the close set off would end the loop within a pass or
      // two; the script's timer goes on ticking only while the loop runs.
      .When(
          "a few passes of the loop after the box",
          [&] { return box_returned && ++ticks_after > 5; },
          [&] {
            still_running = true;
            desktop_->Loop().Quit();
          });
  script.Start([] {
    if (QMessageBox* box = OpenBox()) box->done(0);
    QCoreApplication::exit(0);
  });
  QTimer::singleShot(0, [&] {
    desktop_->Boxes().ShowMessage("Scrivlet", "Closed from the title bar");
    box_returned = true;
  });
  EXPECT_TRUE(desktop_->Loop().Run().ok());

  EXPECT_TRUE(box_returned);
  EXPECT_TRUE(still_running) << "closing the box ended the program's loop";
}

}  // namespace
}  // namespace scrivlet::test_support
