// The entry point of the desktop module (see desktop_module.h).

#include <exception>

#include "shell/desktop.h"
#include "shell/desktop_module.h"

extern "C" __attribute__((visibility("default"))) scrivlet::Desktop* scrivlet_make_qt_desktop(
    int* argc, char** argv, const char* title) {
  try {
    return scrivlet::MakeQtDesktop(*argc, argv, title).release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The loader names the entry by this constant; a rename shows up here.
static_assert(sizeof(scrivlet::kDesktopModuleEntry) > 0);
