#pragma once

#include <functional>
#include <string>
#include <vector>

namespace scrivlet {

struct TMenuItem {
  std::string Name;     // Settings1, About1, N1, Exit1
  std::string Caption;  // "-" makes a separator
  bool Default = false;
  bool Enabled = true;
  std::function<void()> OnClick;
  // Set for an item with a check mark: asked each time the menu opens, since
  // what it shows may change outside the program.
  std::function<bool()> Checked;

  bool IsSeparator() const { return Caption == "-"; }
  // Runs the item's command as choosing it would; a disabled item does nothing.
  void Click() const {
    if (Enabled && OnClick) OnClick();
  }
};

struct TPopupMenu {
  std::vector<TMenuItem> Items;
};

}  // namespace scrivlet
