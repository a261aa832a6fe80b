#include "shell/tray_host_qt.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace scrivlet {
namespace {

TrayMouse ToTrayMouse(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    // Qt reports the right button on its press; for us it is the click that
    // asks for the menu.
    case QSystemTrayIcon::Context:
      return TrayMouse::kRightButtonUp;
    case QSystemTrayIcon::DoubleClick:
      return TrayMouse::kLeftDoubleClick;
    default:
      return TrayMouse::kOther;
  }
}

class QtTrayHost final : public TrayHost {
 public:
  explicit QtTrayHost(QIcon icon) : icon_(std::move(icon)) {}
  ~QtTrayHost() override { RemoveIcon(); }

  void AddIcon(const std::string& tip, std::function<void(TrayMouse)> notify) override {
    RemoveIcon();
    // A child of the application only so that it can be found from outside;
    // its lifetime is ours.
    tray_ = new QSystemTrayIcon(icon_, QCoreApplication::instance());
    tray_->setToolTip(QString::fromStdString(tip));
    QPointer<QSystemTrayIcon> alive(tray_);
    QObject::connect(tray_, &QSystemTrayIcon::activated, tray_,
                     [alive, notify = std::move(notify)](QSystemTrayIcon::ActivationReason reason) {
                       // Report from the loop, not from inside the icon window's mouse
                       // handler: the menu command may remove the icon, which deletes
                       // that window under the handler.
                       QMetaObject::invokeMethod(
                           QCoreApplication::instance(),
                           [alive, notify, mouse = ToTrayMouse(reason)] {
                             if (alive) notify(mouse);
                           },
                           Qt::QueuedConnection);
                     });
    // Shown even without a notification area: on X11 Qt docks the icon as
    // soon as one appears (a panel started later, or restarted).
    tray_->show();
  }

  void SetTip(const std::string& tip) override {
    if (tray_ != nullptr) tray_->setToolTip(QString::fromStdString(tip));
  }

  void RemoveIcon() override {
    if (tray_ == nullptr) return;
    tray_->hide();
    delete tray_;
    tray_ = nullptr;
  }

  bool AreaPresent() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

  void PopupAtCursor(const TPopupMenu& menu) override {
    // The menu runs a nested loop; work on a copy so that whatever happens to
    // the caller's menu meanwhile, the item run is the one the user saw.
    const TPopupMenu shown = menu;
    const std::size_t none = shown.Items.size();
    std::size_t chosen = none;
    {
      QMenu popup;
      std::vector<std::pair<QAction*, std::size_t>> actions;
      for (std::size_t i = 0; i < shown.Items.size(); ++i) {
        const TMenuItem& item = shown.Items[i];
        if (item.IsSeparator()) {
          popup.addSeparator();
          continue;
        }
        QAction* action = popup.addAction(QString::fromStdString(item.Caption));
        action->setEnabled(item.Enabled);
        if (item.Checked) {
          action->setCheckable(true);
          action->setChecked(item.Checked());
        }
        if (item.Default) popup.setDefaultAction(action);
        actions.emplace_back(action, i);
      }
      // exec() returns once the menu has closed: the command below may quit
      // or open a box, and must not run with the menu's code under it.
      const QAction* picked = popup.exec(QCursor::pos());
      for (const auto& [action, index] : actions) {
        if (action == picked) chosen = index;
      }
    }
    if (chosen != none) shown.Items[chosen].Click();
  }

 private:
  QIcon icon_;
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace

std::unique_ptr<TrayHost> MakeQtTrayHost(const QIcon& icon) {
  return std::make_unique<QtTrayHost>(icon);
}

}  // namespace scrivlet
