#pragma once
// The desktop's notification area, as the tray icon component needs it.

#include <functional>
#include <string>

#include "shell/popup_menu.h"

namespace scrivlet {

enum class TrayMouse {
  kLeftDoubleClick,
  kRightButtonUp,
  kOther,  // presses, single clicks, moves, the middle button: nothing happens
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Shows the icon with its tip; `notify` is called on the main thread for
  // each mouse event over it. Without a notification area nothing shows and
  // nothing is reported.
  virtual void AddIcon(const std::string& tip, std::function<void(TrayMouse)> notify) = 0;
  virtual void RemoveIcon() = 0;
  // Replaces the tip of the icon shown; nothing when none is.
  virtual void SetTip(const std::string& tip) = 0;
  // Opens `menu` with its top-left corner at the mouse pointer; choosing an
  // item runs its Click() on the main thread.
  virtual void PopupAtCursor(const TPopupMenu& menu) = 0;
  // False while the desktop has no notification area: an icon added then
  // shows only once one appears.
  virtual bool AreaPresent() const { return true; }
};

}  // namespace scrivlet
