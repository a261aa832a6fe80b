/*
 * Loads a program module by its exact path and returns the address of a named entry, turning any
 * loader failure into an error result.
 */
#include "shell/module_linux.h"

#include <dlfcn.h>

namespace scrivlet {

Result<void*> FindModuleEntry(const std::string& path, const char* entry_name,
                              const std::string& kind) {
  // RTLD_NOW resolves every symbol at load, so missing dependencies fail here rather than at a
  // later call.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = ::dlerror();
    return Error{error != nullptr ? error : path + ": cannot be loaded"};
  }
  void* entry = ::dlsym(module, entry_name);
  if (entry == nullptr) return Error{path + ": not a " + kind + " module of this program"};
  return entry;
}

}  // namespace scrivlet
