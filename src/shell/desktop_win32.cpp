// The Windows desktop: the hidden application and main windows, the message
// loop, the system's message boxes, the notification area and Notepad.

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "loop/message_loop_win32.h"
#include "shell/application_window_win32.h"
#include "shell/desktop.h"
#include "shell/status_window_win32.h"
#include "shell/tray_host_win32.h"

namespace scrivlet {
namespace {

constexpr const char* kMainWindowClass = "TForm1";
constexpr const char* kMainWindowCaption = "Scrivlet v. 0.95";

// The Windows directory, offered 255 characters of a 256-character buffer;
// empty when it cannot be read.
std::string FindWindowsDir() {
  char buffer[256] = {};
  ::GetWindowsDirectoryA(buffer, 255);
  return buffer;
}

class Win32Dialogs final : public Dialogs {
 public:
  // No owner window: the box is centred on the screen, and the tray icon's
  // window stays enabled, so its menu works while a box waits.
  void ShowMessage(const std::string& caption, const std::string& text) override {
    ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
  }
  void ShowInformation(const std::string& text) override {
    ::MessageBoxA(nullptr, text.c_str(), "Information", MB_OK | MB_ICONINFORMATION);
  }
  void ShowError(const std::string& caption, const std::string& text) override {
    ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
  }
};

// Handlers of the two hidden windows, reached through their user data.
struct WindowHandlers {
  EventLoop* loop = nullptr;
  std::function<void()> close_request;
  std::function<void()> session_save;
  std::function<void()> session_end;
};

LRESULT CALLBACK HiddenWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* handlers = reinterpret_cast<WindowHandlers*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  if (handlers == nullptr) return ::DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case WM_CLOSE:
      // Not DefWindowProc: that would destroy the window under the program.
      if (handlers->close_request) handlers->loop->Dispatch(handlers->close_request);
      return 0;
    case WM_QUERYENDSESSION:
      // The session may still be cancelled: write out, but go on.
      if (handlers->session_save) handlers->loop->Dispatch(handlers->session_save);
      return TRUE;
    case WM_ENDSESSION:
      // The process may be ended without a further message once this
      // returns: everything held in memory goes out now.
      if (wparam != 0 && handlers->session_end) handlers->loop->Dispatch(handlers->session_end);
      return 0;
    default:
      return ::DefWindowProcA(window, message, wparam, lparam);
  }
}

HWND MakeHiddenWindow(const char* window_class, const std::string& text, WindowHandlers& handlers) {
  WNDCLASSA description{};
  description.lpfnWndProc = &HiddenWindowProcedure;
  description.hInstance = ::GetModuleHandleA(nullptr);
  description.hIcon = ::LoadIconA(description.hInstance, "MAINICON");
  description.lpszClassName = window_class;
  ::RegisterClassA(&description);
  // A tool window is kept out of the taskbar; it is never shown anyway.
  HWND window = ::CreateWindowExA(WS_EX_TOOLWINDOW, window_class, text.c_str(), WS_POPUP, 0, 0, 0,
                                  0, nullptr, nullptr, description.hInstance, nullptr);
  if (window != nullptr) {
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&handlers));
  }
  return window;
}

class Win32Desktop final : public Desktop {
 public:
  explicit Win32Desktop(const std::string& title) : loop_(MakeMessageLoop()) {
    handlers_.loop = loop_.get();
    application_window_ = MakeHiddenWindow(kApplicationWindowClass, title, handlers_);
    if (application_window_ != nullptr) {
      ::SetPropA(application_window_, kStartingProperty, reinterpret_cast<HANDLE>(1));
    }
    main_window_ = MakeHiddenWindow(kMainWindowClass, kMainWindowCaption, handlers_);
    tray_ = MakeWin32TrayHost(*loop_);
    status_ = MakeWin32StatusWindow(*loop_, title);
  }

  ~Win32Desktop() override {
    status_.reset();
    tray_.reset();
    if (main_window_ != nullptr) ::DestroyWindow(main_window_);
    if (application_window_ != nullptr) {
      ::RemovePropA(application_window_, kStartingProperty);
      ::DestroyWindow(application_window_);
    }
  }

  MainLoop& Loop() override { return *loop_; }
  Dialogs& Boxes() override { return boxes_; }
  TrayHost* Tray() override { return tray_.get(); }
  StatusWindow* Status() override { return status_.get(); }

  // Notepad on the settings file, started through the shell with the
  // Windows directory as its working directory; not waited for. The path
  // goes whole and unquoted: Notepad takes its whole command line as the
  // file name.
  scrivlet::Status OpenForEditing(const std::string& path) override {
    const std::string windows_dir = FindWindowsDir();
    const HINSTANCE started =
        ::ShellExecuteA(nullptr, "open", "notepad.exe", path.c_str(),
                        windows_dir.empty() ? nullptr : windows_dir.c_str(), SW_SHOW);
    // Above 32 is success, by the call's old convention.
    if (reinterpret_cast<INT_PTR>(started) <= 32) {
      return Error{"Notepad cannot be started (error " +
                   std::to_string(reinterpret_cast<INT_PTR>(started)) + ")"};
    }
    return {};
  }

  void OnSessionEnd(std::function<void()> handler) override {
    handlers_.session_end = std::move(handler);
  }
  void OnSessionSave(std::function<void()> handler) override {
    handlers_.session_save = std::move(handler);
  }
  void OnLogRotation(std::function<void()>) override {}
  void OnCloseRequest(std::function<void()> handler) override {
    handlers_.close_request = std::move(handler);
  }

 private:
  std::unique_ptr<EventLoop> loop_;
  WindowHandlers handlers_;
  HWND application_window_ = nullptr;
  HWND main_window_ = nullptr;
  Win32Dialogs boxes_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<StatusWindow> status_;
};

}  // namespace

HWND FindOwnApplicationWindow() {
  struct Search {
    DWORD process = ::GetCurrentProcessId();
    HWND found = nullptr;
  } search;
  ::EnumWindows(
      [](HWND window, LPARAM lparam) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(lparam);
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        char name[256] = {};
        if (process == s.process && ::GetClassNameA(window, name, sizeof name) > 0 &&
            std::string(name) == kApplicationWindowClass) {
          s.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::unique_ptr<Desktop> MakeWin32Desktop(const std::string& title) {
  return std::make_unique<Win32Desktop>(title);
}

}  // namespace scrivlet
