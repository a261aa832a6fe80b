/*
 * Ties one notification-area icon to this object's lifetime: the constructor adds it with a
 * callback into HandleIconMessage, SetHint changes its tip, and the destructor removes it. Tips
 * are cut to kMaxTipLength, so a 100-character hint shows its first 63. With a null host nothing
 * reaches the screen, yet Hint and the handlers still work.
 */
#include "shell/tray_icon.h"

namespace scrivlet {

TTarnTray::TTarnTray(TrayHost* host, std::string hint, const std::string& application_title)
    : Hint(std::move(hint)), host_(host) {
  if (Hint.empty()) Hint = application_title;
  if (host_ == nullptr) return;
  // Assigning Hint later changes nothing on screen; SetHint does.
  host_->AddIcon(Hint.substr(0, kMaxTipLength),
                 [this](TrayMouse mouse) { HandleIconMessage(mouse); });
}

void TTarnTray::SetHint(std::string hint) {
  Hint = std::move(hint);
  if (host_ != nullptr) host_->SetTip(Hint.substr(0, kMaxTipLength));
}

TTarnTray::~TTarnTray() {
  if (host_ != nullptr) host_->RemoveIcon();
}

void TTarnTray::HandleIconMessage(TrayMouse mouse) {
  switch (mouse) {
    case TrayMouse::kLeftDoubleClick:
      if (PopupMenu != nullptr) {
        for (const auto& item : PopupMenu->Items) {
          if (item.Default) {
            // Only the first item marked Default runs; OnDblClick is called afterwards either way,
            // even when no menu is set.
            item.Click();
            break;
          }
        }
      }
      if (OnDblClick) OnDblClick(*this);
      break;
    case TrayMouse::kRightButtonUp:
      if (PopupMenu != nullptr && host_ != nullptr) host_->PopupAtCursor(*PopupMenu);
      break;
    case TrayMouse::kOther:
      break;
  }
}

}  // namespace scrivlet
