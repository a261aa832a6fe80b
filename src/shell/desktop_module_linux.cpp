/*
 * Finds the desktop module's entry point by its constant name in the file at `directory` plus the
 * module name, calls it with the command line and title, and reports a null desktop as an error
 * naming that path.
 */
#include "shell/desktop_module.h"
#include "shell/module_linux.h"

namespace scrivlet {

Result<std::unique_ptr<Desktop>> LoadDesktopModule(const std::string& directory, int& argc,
                                                   char** argv, const std::string& title) {
  const std::string path = directory + kDesktopModuleName;
  const Result<void*> entry = FindModuleEntry(path, kDesktopModuleEntry, "desktop");
  if (!entry) return entry.error();
  std::unique_ptr<Desktop> desktop(
      reinterpret_cast<DesktopModuleEntry>(*entry)(&argc, argv, title.c_str()));
  if (!desktop) return Error{path + ": the desktop could not be set up"};
  return desktop;
}

}  // namespace scrivlet
