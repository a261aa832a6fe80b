#include <dlfcn.h>

#include "shell/publisher_module.h"

namespace scrivlet {

std::unique_ptr<ReadingPublisher> LoadPublisher(const std::string& directory,
                                                const MqttSettings& settings,
                                                PublisherReporter report, std::string& why) {
  // Only the module beside the executable: nothing taken from the
  // environment decides which code runs.
  const std::string path = directory + kPublisherModuleName;
  // Never closed: its threads may outlive a publisher by a moment, and the
  // process ends soon after the publisher anyway.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = ::dlerror();
    why = error != nullptr ? error : path + ": cannot be loaded";
    return nullptr;
  }
  auto entry = reinterpret_cast<PublisherModuleEntry>(::dlsym(module, kPublisherModuleEntry));
  if (entry == nullptr) {
    why = path + ": not a publisher module of this program";
    return nullptr;
  }
  std::unique_ptr<ReadingPublisher> publisher(entry(&settings, &report));
  if (!publisher) why = path + ": the publisher could not be set up";
  return publisher;
}

}  // namespace scrivlet
