#include <dlfcn.h>

#include "shell/desktop_module.h"

namespace scrivlet {

std::unique_ptr<Desktop> LoadDesktopModule(const std::string& directory, int& argc, char** argv,
                                           const std::string& title, std::string& why) {
  // Only the module beside the executable: no search path, nothing taken
  // from the environment decides which code runs.
  const std::string path = directory + kDesktopModuleName;
  // Never closed: the toolkit does not survive being unloaded, and the
  // process ends soon after the desktop anyway.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = ::dlerror();
    why = error != nullptr ? error : path + ": cannot be loaded";
    return nullptr;
  }
  auto entry = reinterpret_cast<DesktopModuleEntry>(::dlsym(module, kDesktopModuleEntry));
  if (entry == nullptr) {
    why = path + ": not a desktop module of this program";
    return nullptr;
  }
  std::unique_ptr<Desktop> desktop(entry(&argc, argv, title.c_str()));
  if (!desktop) why = path + ": the desktop could not be set up";
  return desktop;
}

}  // namespace scrivlet
