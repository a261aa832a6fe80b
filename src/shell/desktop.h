#pragma once
// What the program gets from the environment it runs in: a desktop with a
// notification area (Qt), or none at all (headless: servers, services).

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "loop/main_loop.h"
#include "shell/dialogs.h"
#include "shell/status_window.h"
#include "shell/tray_host.h"

namespace scrivlet {

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual MainLoop& Loop() = 0;
  virtual Dialogs& Boxes() = 0;
  // Null when there is no notification area to show an icon in.
  virtual TrayHost* Tray() = 0;
  // Null where nothing can be shown (no display).
  virtual StatusWindow* Status() { return nullptr; }
  // Opens `path` in the desktop's editor for it, in a separate process that
  // is neither waited for nor watched, and without a shell. Fails when
  // nothing could be started to open it.
  virtual scrivlet::Status OpenForEditing(const std::string& path) = 0;
  // `handler` runs on the main thread when the desktop session ends or the
  // display goes away, before the process ends without the normal shut-down.
  virtual void OnSessionEnd(std::function<void()> handler) = 0;
  // `handler` runs on the main thread when the session asks programs to save
  // before it may end; the end can still be cancelled, so nothing ends here.
  virtual void OnSessionSave(std::function<void()> handler) = 0;
  // `handler` runs on the main thread when someone else asks the program to
  // close: a close message to its windows (Windows), a termination signal
  // (POSIX). It takes the "Exit" path.
  virtual void OnCloseRequest(std::function<void()> handler) = 0;
  // `handler` runs on the main thread when the capture log should be opened
  // again at its path (SIGUSR1, from log rotation); nothing on Windows.
  virtual void OnLogRotation(std::function<void()> handler) = 0;
  // Shows `text` under `summary` as one of the desktop's own notifications,
  // which need no icon. False when no notification service took it.
  virtual bool Notify(const std::string& /*summary*/, const std::string& /*text*/) { return false; }
};

// No display: every box is one line on stderr, answered at once.
std::unique_ptr<Desktop> MakeNoDesktop();

// Qt Widgets on the user's display. `title` is the application title. The
// program reaches it through the desktop module (desktop_module.h), so that
// a headless run never loads Qt.
std::unique_ptr<Desktop> MakeQtDesktop(int& argc, char** argv, const std::string& title);

// The Windows desktop: the application window named `title`, the message
// loop, the system's message boxes and the notification area.
std::unique_ptr<Desktop> MakeWin32Desktop(const std::string& title);

}  // namespace scrivlet
