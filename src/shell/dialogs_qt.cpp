#include "shell/dialogs_qt.h"

#include <QMessageBox>
#include <QString>
#include <string>

namespace scrivlet {
namespace {

class QtDialogs final : public Dialogs {
 public:
  void ShowMessage(const std::string& caption, const std::string& text) override {
    Show(QMessageBox::NoIcon, QString::fromStdString(caption), text);
  }
  void ShowInformation(const std::string& text) override {
    Show(QMessageBox::Information, QStringLiteral("Information"), text);
  }
  void ShowError(const std::string& caption, const std::string& text) override {
    Show(QMessageBox::Critical, QString::fromStdString(caption), text);
  }

 private:
  static void Show(QMessageBox::Icon icon, const QString& caption, const std::string& text) {
    // No parent: Qt centres an ownerless dialog on the screen.
    QMessageBox box(icon, caption, QString::fromStdString(text), QMessageBox::Ok);
    // Texts carry port names, paths and received data; "<" in them is text,
    // not the start of markup.
    box.setTextFormat(Qt::PlainText);
    // Modal to its own (absent) parent only. Application-modal would block
    // input to every other window of ours, and on X11 the tray icon is one:
    // the menu could not be opened while a box waits.
    box.setWindowModality(Qt::WindowModal);
    // exec() runs a nested loop: arrivals, signals and the tray menu go on
    // being served, and EventLoop::Quit() ends it like any other loop.
    box.exec();
  }
};

}  // namespace

std::unique_ptr<Dialogs> MakeQtDialogs() { return std::make_unique<QtDialogs>(); }

}  // namespace scrivlet
