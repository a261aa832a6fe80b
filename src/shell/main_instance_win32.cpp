// One copy at a time on Windows: at start-up every top-level window is
// compared with this copy's application window, by class name and text. A
// match that is another window means another copy runs: this copy hands its
// parameters over as a global atom with message 1125, brings that copy
// forward and ends with exit code 0.

#include <windows.h>

#include <string>
#include <vector>

#include "base/unique_handle_win32.h"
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

struct Check {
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

class TMainInstance::Guard {};

TMainInstance::TMainInstance(MainLoop& /*loop*/, const std::string& application_title,
                             const std::vector<std::string>& parameters) {
  Check check;
  check.own_window = FindOwnApplicationWindow();
  if (check.own_window == nullptr) return;
  check.OwnTitle = TextOf(check.own_window);
  check.OwnClassName = ClassOf(check.own_window);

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
    return;
  }
  HWND other_popup = ::GetLastActivePopup(check.OtherWindow);
  if (other_popup == nullptr) other_popup = check.OtherWindow;
  PassParameters(other_popup, parameters);
  BringForward(check.OtherWindow, other_popup);
  (void)turn.Release();  // released by the system when this process ends
  another_copy_runs_ = true;
}

TMainInstance::~TMainInstance() = default;

}  // namespace scrivlet
