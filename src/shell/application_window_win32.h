#pragma once
// The application's hidden top-level window: the window another copy looks
// for (class "TApplication", text the application title), the target of
// close requests and of the session's end notices.

#include <windows.h>

namespace scrivlet {

inline constexpr const char* kApplicationWindowClass = "TApplication";

// Set on the application window from its creation until the single-copy
// check has let this copy run. A copy doing its check skips windows that
// carry it, so two copies started together cannot each give way to the
// other; the check itself is serialised by a named mutex.
inline constexpr const char* kStartingProperty = "Scrivlet.Starting";

// This process's application window, or null.
HWND FindOwnApplicationWindow();

}  // namespace scrivlet
