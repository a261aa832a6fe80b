#include "shell/module_linux.h"

#include <dlfcn.h>

namespace scrivlet {

void* FindModuleEntry(const std::string& path, const char* entry_name, const std::string& kind,
                      std::string& why) {
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = ::dlerror();
    why = error != nullptr ? error : path + ": cannot be loaded";
    return nullptr;
  }
  void* entry = ::dlsym(module, entry_name);
  if (entry == nullptr) why = path + ": not a " + kind + " module of this program";
  return entry;
}

}  // namespace scrivlet
