// Windows: the publisher is part of the program.

#include <exception>

#include "publish/mqtt_publisher.h"
#include "shell/publisher_module.h"

namespace scrivlet {

Result<std::unique_ptr<ReadingPublisher>> LoadPublisher(const std::string&,
                                                        const MqttSettings& settings,
                                                        PublisherReporter report) {
  // The publisher's set-up throws what keeps it from working; here it
  // becomes the reason, as the module's entry makes it on Linux.
  try {
    return std::unique_ptr<ReadingPublisher>(
        std::make_unique<MqttPublisher>(settings, std::move(report)));
  } catch (const std::exception& failure) {
    return Error{failure.what()};
  }
}

}  // namespace scrivlet
