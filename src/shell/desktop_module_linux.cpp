#include "shell/desktop_module.h"
#include "shell/module_linux.h"

namespace scrivlet {

std::unique_ptr<Desktop> LoadDesktopModule(const std::string& directory, int& argc, char** argv,
                                           const std::string& title, std::string& why) {
  const std::string path = directory + kDesktopModuleName;
  auto entry = reinterpret_cast<DesktopModuleEntry>(
      FindModuleEntry(path, kDesktopModuleEntry, "desktop", why));
  if (entry == nullptr) return nullptr;
  std::unique_ptr<Desktop> desktop(entry(&argc, argv, title.c_str()));
  if (!desktop) why = path + ": the desktop could not be set up";
  return desktop;
}

}  // namespace scrivlet
