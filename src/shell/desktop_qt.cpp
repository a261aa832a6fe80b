// The desktop on Qt Widgets: the application object, its loop, message
// boxes, the notification area and the desktop's file handler.

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/app_icon_qt.h"
#include "shell/desktop.h"
#include "shell/dialogs_qt.h"
#include "shell/event_loop_qt.h"
#include "shell/exit_codes.h"
#include "shell/status_window_qt.h"
#include "shell/termination_signals.h"
#include "shell/tray_host_qt.h"

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

namespace scrivlet {
namespace {

// When the X connection breaks, Qt's xcb plugin ends the process with
// exit(1) from inside its event handling: no destructors of ours run, but
// atexit handlers do. This is the handler to run then; null while no desktop
// has one.
std::function<void()>* g_session_end_at_exit = nullptr;

void RunSessionEndAtExit() {
  if (g_session_end_at_exit == nullptr || !*g_session_end_at_exit) return;
  (*g_session_end_at_exit)();
  // The plugin's exit(1) would read as a port that could not be opened:
  // the lost display has a code of its own.
  std::fflush(nullptr);
  std::_Exit(kExitDesktopLost);
}

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv, const std::string& title) {
  QApplication::setApplicationName(QString::fromStdString(title));
  // The display name is left unset: X11 window titles get it appended, and
  // the information box must be captioned just "Information".
  auto app = std::make_unique<QApplication>(argc, argv);
  // The program lives in the notification area; closing its last box must
  // not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  return app;
}

class QtDesktop final : public Desktop {
 public:
  QtDesktop(int& argc, char** argv, const std::string& title)
      : app_(MakeApplication(argc, argv, title)),
        loop_(MakeQtEventLoop()),
        boxes_(MakeQtDialogs()) {
    const QIcon icon = MakeAppIcon();
    QApplication::setWindowIcon(icon);
    tray_ = MakeQtTrayHost(icon);
    status_ = MakeQtStatusWindow();
  }

  ~QtDesktop() override {
    if (g_session_end_at_exit == &session_end_) g_session_end_at_exit = nullptr;
    // The icon and any boxes go before the application object.
    signals_.Reset();
    status_.reset();
    tray_.reset();
    boxes_.reset();
    loop_.reset();
  }

  MainLoop& Loop() override { return *loop_; }
  Dialogs& Boxes() override { return *boxes_; }
  // Always there: without a notification area now, one may still appear.
  TrayHost* Tray() override { return tray_.get(); }
  StatusWindow* Status() override { return status_.get(); }

  scrivlet::Status OpenForEditing(const std::string& path) override {
    // Qt hands the URL to the desktop's opener (xdg-open and the like) as a
    // detached process, without a shell and without waiting for it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)))) {
      return Error{"no program on this desktop opens it (xdg-open, from xdg-utils)"};
    }
    return {};
  }

  bool Notify(const std::string& summary, const std::string& text) override {
    // A connection of its own, made for this one call: the shared session
    // connection would be read from the bus address once and kept for good.
    const QString name = QStringLiteral("scrivlet-notify");
    bool taken = false;
    {
      QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
      if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << QCoreApplication::applicationName() << 0u << QStringLiteral("dialog-information")
             << QString::fromStdString(summary) << QString::fromStdString(text) << QStringList()
             << QVariantMap() << -1;
        // Short: a bus without the service answers at once, and a service
        // that hangs must not hold up the start of capture.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        taken = reply.type() == QDBusMessage::ReplyMessage;
      }
    }
    QDBusConnection::disconnectFromBus(name);
    return taken;
  }

  void OnSessionSave(std::function<void()> handler) override { session_save_ = std::move(handler); }

  void OnCloseRequest(std::function<void()> handler) override {
    signals_.OnClose(std::move(handler));
  }
  void OnLogRotation(std::function<void()> handler) override {
    signals_.OnLogRotation(std::move(handler));
  }

  void OnSessionEnd(std::function<void()> handler) override {
    session_end_ = std::move(handler);
#if QT_CONFIG(sessionmanager)
    if (!commit_connected_) {
      // The session manager asks us to save before it ends the session; it
      // may end the process without a further word after that.
      QObject::connect(app_.get(), &QGuiApplication::commitDataRequest, app_.get(),
                       [this](QSessionManager&) {
                         if (session_save_) loop_->Dispatch(session_save_);
                       });
      commit_connected_ = true;
    }
#endif
    if (!quit_connected_) {
      // However the toolkit comes to quit (our own "Exit" included, which
      // makes this a no-op), the log is written out before the loop ends.
      QObject::connect(app_.get(), &QCoreApplication::aboutToQuit, app_.get(), [this] {
        if (session_end_) loop_->Dispatch(session_end_);
      });
      quit_connected_ = true;
    }
    static const bool registered = std::atexit(&RunSessionEndAtExit) == 0;
    if (registered) g_session_end_at_exit = &session_end_;
  }

 private:
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<DescriptorLoop> loop_;
  SignalRequests signals_{*loop_};
  std::unique_ptr<Dialogs> boxes_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<StatusWindow> status_;
  std::function<void()> session_end_;
  std::function<void()> session_save_;
  bool commit_connected_ = false;
  bool quit_connected_ = false;
};

}  // namespace

std::unique_ptr<Desktop> MakeQtDesktop(int& argc, char** argv, const std::string& title) {
  return std::make_unique<QtDesktop>(argc, argv, title);
}

}  // namespace scrivlet
