#pragma once
// The notification-area icon: shown from creation to destruction, a menu on
// the right button's release, the default item on a double-click.

#include <functional>
#include <string>

#include "shell/popup_menu.h"
#include "shell/tray_host.h"

namespace scrivlet {

class TTarnTray {
 public:
  static constexpr std::size_t kMaxTipLength = 63;

  // Adds the icon at once with `hint` as its tip, or the application title
  // when `hint` is empty. A null host (no notification area) shows nothing.
  TTarnTray(TrayHost* host, std::string hint, const std::string& application_title);
  ~TTarnTray();
  TTarnTray(const TTarnTray&) = delete;
  TTarnTray& operator=(const TTarnTray&) = delete;

  std::string Hint;
  const TPopupMenu* PopupMenu = nullptr;
  std::function<void(TTarnTray& Sender)> OnDblClick;
  std::string Version() const { return "1.00"; }
  void SetVersion(const std::string&) {}  // the version is the component's own

  void HandleIconMessage(TrayMouse mouse);
  // Shows `hint` as the tip from now on (cut as at creation).
  void SetHint(std::string hint);

 private:
  TrayHost* host_;
};

}  // namespace scrivlet
