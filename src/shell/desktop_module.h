#pragma once
// The Qt desktop lives in a module of its own beside the executable
// (scrivlet-desktop-qt.so), loaded only when the program runs on a display.
// A headless run maps no toolkit library, and a server without Qt installed
// runs headless all the same.

#include <memory>
#include <string>

#include "base/result.h"
#include "shell/desktop.h"

namespace scrivlet {

inline constexpr const char* kDesktopModuleName = "scrivlet-desktop-qt.so";
inline constexpr const char* kDesktopModuleEntry = "scrivlet_make_qt_desktop";

// The module's entry point: a new Qt desktop, or null on failure.
using DesktopModuleEntry = Desktop* (*)(int* argc, char** argv, const char* title);

// Loads the module from `directory` (the executable's, with its trailing
// "/") and makes its desktop. Fails when the module or the libraries it needs
// are missing, or its desktop cannot be set up.
Result<std::unique_ptr<Desktop>> LoadDesktopModule(const std::string& directory, int& argc,
                                                   char** argv, const std::string& title);

}  // namespace scrivlet
