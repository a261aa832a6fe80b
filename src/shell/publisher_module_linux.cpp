#include "shell/module_linux.h"
#include "shell/publisher_module.h"

namespace scrivlet {

std::unique_ptr<ReadingPublisher> LoadPublisher(const std::string& directory,
                                                const MqttSettings& settings,
                                                PublisherReporter report, std::string& why) {
  const std::string path = directory + kPublisherModuleName;
  auto entry = reinterpret_cast<PublisherModuleEntry>(
      FindModuleEntry(path, kPublisherModuleEntry, "publisher", why));
  if (entry == nullptr) return nullptr;
  std::unique_ptr<ReadingPublisher> publisher(entry(&settings, &report));
  if (!publisher) why = path + ": the publisher could not be set up";
  return publisher;
}

}  // namespace scrivlet
