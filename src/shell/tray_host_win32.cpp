// The notification-area icon on Windows: a hidden window receives the
// icon's mouse notifications (message 1025) and the icon is added and
// removed with the record filled once, in its first ANSI form.

#include "shell/tray_host_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace scrivlet {
namespace {

constexpr UINT kIconId = 57051;
constexpr UINT kNotifyMessage = WM_USER + 1;  // 1025
constexpr const char* kNotifyWindowClass = "TTarnTrayWindow";

// The first ANSI form of the record: what every version of the shell takes.
// 88 bytes on 32-bit Windows; the same fields with 64-bit handles here.
constexpr DWORD kRecordSize = NOTIFYICONDATAA_V1_SIZE;

class Win32TrayHost final : public TrayHost {
 public:
  explicit Win32TrayHost(EventLoop& loop) : loop_(loop) {
    WNDCLASSA description{};
    description.lpfnWndProc = &Win32TrayHost::WindowProcedure;
    description.hInstance = ::GetModuleHandleA(nullptr);
    description.lpszClassName = kNotifyWindowClass;
    ::RegisterClassA(&description);
    window_ = ::CreateWindowExA(WS_EX_TOOLWINDOW, kNotifyWindowClass, "", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, description.hInstance, nullptr);
    if (window_ != nullptr) {
      ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
  }

  ~Win32TrayHost() override {
    RemoveIcon();
    if (window_ != nullptr) ::DestroyWindow(window_);
  }

  void AddIcon(const std::string& tip, std::function<void(TrayMouse)> notify) override {
    notify_ = std::move(notify);
    std::memset(&record_, 0, sizeof record_);
    record_.cbSize = kRecordSize;
    record_.hWnd = window_;
    record_.uID = kIconId;
    record_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;  // 7
    record_.uCallbackMessage = kNotifyMessage;
    record_.hIcon = ::LoadIconA(::GetModuleHandleA(nullptr), "MAINICON");
    CopyTip(tip);
    // Without a notification area this fails, and the program runs on
    // without an icon.
    ::Shell_NotifyIconA(NIM_ADD, &record_);
    added_ = true;
  }

  void SetTip(const std::string& tip) override {
    if (!added_) return;
    CopyTip(tip);
    // The record keeps every other field as it was added.
    const UINT flags = record_.uFlags;
    record_.uFlags = NIF_TIP;
    ::Shell_NotifyIconA(NIM_MODIFY, &record_);
    record_.uFlags = flags;
  }

  void RemoveIcon() override {
    if (!added_) return;
    added_ = false;
    ::Shell_NotifyIconA(NIM_DELETE, &record_);
  }

  void PopupAtCursor(const TPopupMenu& menu) override {
    POINT at{};
    ::GetCursorPos(&at);
    // The menu runs a loop of its own; work on a copy so that the item run
    // is the one the user saw, whatever happens to the caller's meanwhile.
    const TPopupMenu shown = menu;
    HMENU popup = ::CreatePopupMenu();
    if (popup == nullptr) return;
    for (std::size_t i = 0; i < shown.Items.size(); ++i) {
      const TMenuItem& item = shown.Items[i];
      if (item.IsSeparator()) {
        ::AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      const UINT flags = MF_STRING | (item.Enabled ? MF_ENABLED : MF_GRAYED);
      ::AppendMenuA(popup, flags, i + 1, item.Caption.c_str());
      if (item.Default) ::SetMenuDefaultItem(popup, static_cast<UINT>(i + 1), FALSE);
    }
    const UINT chosen = static_cast<UINT>(::TrackPopupMenu(
        popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x,
        at.y, 0, window_, nullptr));
    ::DestroyMenu(popup);
    // So that the menu closes when the user clicks elsewhere next time.
    ::PostMessageA(window_, WM_NULL, 0, 0);
    // Run once the menu is gone: the command may quit or open a box.
    if (chosen >= 1 && chosen <= shown.Items.size()) shown.Items[chosen - 1].Click();
  }

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* host = reinterpret_cast<Win32TrayHost*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message != kNotifyMessage || host == nullptr) {
      return ::DefWindowProcA(window, message, wparam, lparam);
    }
    host->OnNotify(static_cast<UINT>(lparam));
    return 0;
  }

  void CopyTip(const std::string& tip) {
    const std::size_t n = std::min(tip.size(), sizeof record_.szTip - 1);
    std::memcpy(record_.szTip, tip.data(), n);
    record_.szTip[n] = '\0';
  }

  void OnNotify(UINT mouse_message) {
    TrayMouse mouse = TrayMouse::kOther;
    if (mouse_message == WM_LBUTTONDBLCLK) mouse = TrayMouse::kLeftDoubleClick;
    if (mouse_message == WM_RBUTTONUP) {
      // Foreground first, menu or not: otherwise a menu would not close
      // when the user clicks elsewhere.
      ::SetForegroundWindow(window_);
      mouse = TrayMouse::kRightButtonUp;
    }
    if (mouse == TrayMouse::kOther || !notify_) return;
    loop_.Dispatch([this, mouse] { notify_(mouse); });
  }

  EventLoop& loop_;
  HWND window_ = nullptr;
  NOTIFYICONDATAA record_{};
  bool added_ = false;
  std::function<void(TrayMouse)> notify_;
};

}  // namespace

std::unique_ptr<TrayHost> MakeWin32TrayHost(EventLoop& loop) {
  return std::make_unique<Win32TrayHost>(loop);
}

}  // namespace scrivlet
