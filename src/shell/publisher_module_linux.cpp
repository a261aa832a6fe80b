/*
 * Finds the publisher module's entry point in `directory`, calls it and takes ownership of the
 * publisher it returns; a missing module or entry is passed on as its error.
 */
#include "shell/module_linux.h"
#include "shell/publisher_module.h"

namespace scrivlet {

Result<std::unique_ptr<ReadingPublisher>> LoadPublisher(const std::string& directory,
                                                        const MqttSettings& settings,
                                                        PublisherReporter report) {
  // Joined as is: `directory` must end with its separator.
  const std::string path = directory + kPublisherModuleName;
  const Result<void*> entry = FindModuleEntry(path, kPublisherModuleEntry, "publisher");
  if (!entry) return entry.error();
  std::string why;
  std::unique_ptr<ReadingPublisher> publisher(
      reinterpret_cast<PublisherModuleEntry>(*entry)(&settings, &report, &why));
  if (!publisher) return Error{why.empty() ? path + ": the publisher could not be set up" : why};
  return publisher;
}

}  // namespace scrivlet
