// Windows: the publisher is part of the program.

#include <exception>

#include "publish/mqtt_publisher.h"
#include "shell/publisher_module.h"

namespace scrivlet {

Result<std::unique_ptr<ReadingPublisher>> LoadPublisher(const std::string&,
                                                        const MqttSettings& settings,
                                                        PublisherReporter report) {
  // The publisher says itself what keeps it from working; what is left to
  // throw (no memory) becomes the reason, as the module's entry makes it on
  // Linux.
  try {
    return std::unique_ptr<ReadingPublisher>(
        std::make_unique<MqttPublisher>(settings, std::move(report)));
  } catch (const std::exception& failure) {
    return Error{failure.what()};
  }
}

}  // namespace scrivlet
