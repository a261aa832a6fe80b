// One copy at a time on Windows: at start-up every top-level window is
// compared with this copy's application window, by class name and text. A
// match that is another window means another copy runs: this copy hands its
// parameters over as a global atom with message 1125, brings that copy
// forward and ends with exit code 0.
//
// A copy started with --config carries its settings file on its application
// window (a property holding an atom of the path's hash): it matches only
// copies of the same settings file, and copies without one match only each
// other. A hidden window of its own, named after the instance, answers
// --status and --quit.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/stable_hash.h"
#include "base/unique_handle_win32.h"
#include "config/settings.h"
#include "shell/application_title.h"
#include "shell/application_window_win32.h"
#include "shell/hand_over.h"
#include "shell/main_instance.h"

namespace scrivlet {
namespace {

constexpr UINT kHandOverMessage = WM_USER + 101;  // 1125
// A first copy that does not answer its message does not hold this one up
// for long.
constexpr UINT kHandOverWaitMs = 5000;
// How long a copy waits for another one's check to finish.
constexpr DWORD kCheckWaitMs = 10000;

// Up to 255 characters of a window's class name or text; empty when there
// is none or it cannot be read.
std::string ClassOf(HWND window) {
  char text[256] = {};
  const int n = ::GetClassNameA(window, text, sizeof text);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}
std::string TextOf(HWND window) {
  char text[256] = {};
  const int n = ::GetWindowTextA(window, text, sizeof text);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

constexpr const char* kInstanceProperty = "Scrivlet.Instance";
constexpr const char* kInstanceWindowClass = "ScrivletInstance";
constexpr ULONG_PTR kStatusRequest = 0x53545153;  // WM_COPYDATA asking for the status
constexpr ULONG_PTR kStatusAnswer = 0x53545341;   // WM_COPYDATA carrying it back
constexpr UINT kRequestWaitMs = 5000;

// The instance's name: the settings file's path, hashed so that it fits an
// atom and a window title; empty for the settings file beside the program.
std::string InstanceName(const InstanceKey& key) {
  if (key.settings_path.empty()) return std::string();
  // Windows paths name one file in any letter case.
  return "Scrivlet.Instance." + HexDigits(StableHash64(AsciiLower(key.settings_path)), 16);
}

// The title of the hidden window that answers requests for `key`.
std::string InstanceWindowTitle(const InstanceKey& key) {
  const std::string name = InstanceName(key);
  return key.title + "|" + (name.empty() ? std::string("default") : name);
}

struct Check {
  ATOM instance = 0;  // the property every twin carries; 0: none
  HWND own_window = nullptr;
  std::string OwnTitle;
  std::string OwnClassName;
  std::int32_t MatchCount = 0;
  HWND OtherWindow = nullptr;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM lparam) {
  auto& check = *reinterpret_cast<Check*>(lparam);
  const std::string class_name = ClassOf(window);
  if (class_name.empty() || class_name != check.OwnClassName) return TRUE;
  const std::string title = TextOf(window);
  if (title.empty() || title != check.OwnTitle) return TRUE;
  // A copy started at the same moment that has not finished its own check
  // is not a running copy: it will find this one.
  if (window != check.own_window && ::GetPropA(window, kStartingProperty) != nullptr) return TRUE;
  // Another settings file is another instance, not a twin.
  if (reinterpret_cast<ULONG_PTR>(::GetPropA(window, kInstanceProperty)) != check.instance) {
    return TRUE;
  }
  ++check.MatchCount;
  if (window != check.own_window) check.OtherWindow = window;
  return TRUE;
}

void PassParameters(HWND receiver, const std::vector<std::string>& parameters) {
  const std::string text = HandOverText(parameters);
  if (text.empty()) return;
  // Longer than an atom's 255 characters gives atom 0; the message goes
  // out all the same, as the receiver ignores it anyway.
  const ATOM atom = ::GlobalAddAtomA(text.c_str());
  DWORD_PTR answer = 0;
  ::SendMessageTimeoutA(receiver, kHandOverMessage, atom, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                        kHandOverWaitMs, &answer);
  if (atom != 0) ::GlobalDeleteAtom(atom);
}

void BringForward(HWND other_window, HWND other_popup) {
  ::BringWindowToTop(other_window);
  if (::IsIconic(other_popup)) {
    ::ShowWindow(other_popup, SW_RESTORE);
  } else {
    ::SetForegroundWindow(other_popup);
  }
}

}  // namespace

// The hidden window that answers --status and --quit for this instance.
class TMainInstance::Guard {
 public:
  Guard(TMainInstance& owner, const InstanceKey& key) : owner_(owner) {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = &Guard::Procedure;
    window_class.hInstance = ::GetModuleHandleA(nullptr);
    window_class.lpszClassName = kInstanceWindowClass;
    ::RegisterClassA(&window_class);  // already registered is fine
    window_ =
        ::CreateWindowExA(WS_EX_TOOLWINDOW, kInstanceWindowClass, InstanceWindowTitle(key).c_str(),
                          WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, window_class.hInstance, nullptr);
    if (window_ != nullptr) {
      ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
  }
  ~Guard() {
    if (window_ != nullptr) ::DestroyWindow(window_);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* guard = reinterpret_cast<Guard*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (guard != nullptr && message == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (data == nullptr || data->dwData != kStatusRequest) return FALSE;
      const std::string status = guard->owner_.OnStatus ? guard->owner_.OnStatus() : std::string();
      COPYDATASTRUCT answer{kStatusAnswer, static_cast<DWORD>(status.size()),
                            const_cast<char*>(status.data())};
      DWORD_PTR ignored = 0;
      ::SendMessageTimeoutA(reinterpret_cast<HWND>(wparam), WM_COPYDATA,
                            reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(&answer),
                            SMTO_NORMAL | SMTO_ABORTIFHUNG, kRequestWaitMs, &ignored);
      return TRUE;
    }
    if (guard != nullptr && message == WM_CLOSE) {
      // --quit: the "Exit" path, from the loop.
      if (guard->owner_.OnQuit) guard->owner_.OnQuit();
      return 0;
    }
    return ::DefWindowProcA(window, message, wparam, lparam);
  }

  TMainInstance& owner_;
  HWND window_ = nullptr;
};

namespace {

// The settings file the copy with process `pid` reads: the one named in the
// key when it names one (the same file, or the copies would differ), else
// the one beside that copy's executable, which may be another folder's.
std::string SettingsOfCopy(const InstanceKey& key, DWORD pid) {
  if (!key.settings_path.empty()) return key.settings_file;
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::string();
  std::string path(MAX_PATH * 4, '\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameA(process.get(), 0, path.data(), &size)) return std::string();
  path.resize(size);
  return SettingsFilePath(DirectoryOf(path));
}

}  // namespace

TMainInstance::TMainInstance(MainLoop& /*loop*/, const InstanceKey& key,
                             const std::vector<std::string>& parameters) {
  const std::string& application_title = key.title;
  Check check;
  check.own_window = FindOwnApplicationWindow();
  if (check.own_window == nullptr) return;
  check.OwnTitle = TextOf(check.own_window);
  check.OwnClassName = ClassOf(check.own_window);
  if (const std::string name = InstanceName(key); !name.empty()) {
    // Kept for the process's life: the property must stay valid as long as
    // the window, and the system frees the atom's reference at the end.
    check.instance = ::GlobalAddAtomA(name.c_str());
    ::SetPropA(check.own_window, kInstanceProperty,
               reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(check.instance)));
  }

  // One check at a time among copies of this title. The mutex is kept by a
  // copy that gives way until its process ends, so the next copy's check
  // no longer sees its window.
  const std::string mutex_name = "Local\\Scrivlet.Check." + application_title;
  UniqueHandle turn(::CreateMutexA(nullptr, FALSE, mutex_name.c_str()));
  if (turn) ::WaitForSingleObject(turn.get(), kCheckWaitMs);

  ::EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&check));
  if (check.MatchCount <= 1 || check.OtherWindow == nullptr) {
    ::RemovePropA(check.own_window, kStartingProperty);
    if (turn) ::ReleaseMutex(turn.get());
    guard_ = std::make_unique<Guard>(*this, key);
    return;
  }
  HWND other_popup = ::GetLastActivePopup(check.OtherWindow);
  if (other_popup == nullptr) other_popup = check.OtherWindow;
  PassParameters(other_popup, parameters);
  BringForward(check.OtherWindow, other_popup);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(check.OtherWindow, &pid);
  another_copy_pid_ = static_cast<long>(pid);
  another_copy_settings_ = SettingsOfCopy(key, pid);
  (void)turn.Release();  // released by the system when this process ends
  another_copy_runs_ = true;
}

TMainInstance::~TMainInstance() = default;

namespace {

// The asking side of --status: a message-only window that the running copy
// sends its answer to.
std::string AskStatus(HWND running) {
  struct Answer {
    std::string text;
    bool received = false;
  } answer;
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam,
                                LPARAM lparam) -> LRESULT {
    auto* into = reinterpret_cast<Answer*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (into != nullptr && message == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (data != nullptr && data->dwData == kStatusAnswer) {
        into->text.assign(static_cast<const char*>(data->lpData), data->cbData);
        into->received = true;
        return TRUE;
      }
    }
    return ::DefWindowProcA(window, message, wparam, lparam);
  };
  window_class.hInstance = ::GetModuleHandleA(nullptr);
  window_class.lpszClassName = "ScrivletStatusAnswer";
  ::RegisterClassA(&window_class);
  HWND window = ::CreateWindowExA(0, window_class.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return std::string();
  ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&answer));
  char request = 0;
  COPYDATASTRUCT data{kStatusRequest, 1, &request};
  DWORD_PTR ignored = 0;
  // The answer arrives as a message sent to our window while this waits.
  ::SendMessageTimeoutA(running, WM_COPYDATA, reinterpret_cast<WPARAM>(window),
                        reinterpret_cast<LPARAM>(&data), SMTO_NORMAL | SMTO_ABORTIFHUNG,
                        kRequestWaitMs, &ignored);
  ::DestroyWindow(window);
  return answer.received ? answer.text : std::string();
}

}  // namespace

Result<std::string> AskRunningCopy(const InstanceKey& key, InstanceRequest request) {
  HWND running = ::FindWindowA(kInstanceWindowClass, InstanceWindowTitle(key).c_str());
  if (running == nullptr) return Win32Error(ERROR_NOT_FOUND);
  if (request == InstanceRequest::kQuit) {
    if (!::PostMessageA(running, WM_CLOSE, 0, 0)) return LastWin32Error();
    return std::string();
  }
  std::string status = AskStatus(running);
  if (status.empty()) return Win32Error(ERROR_TIMEOUT);
  return status;
}

}  // namespace scrivlet
