// Windows: the publisher is part of the program.

#include "publish/mqtt_publisher.h"
#include "shell/publisher_module.h"

namespace scrivlet {

std::unique_ptr<ReadingPublisher> LoadPublisher(const std::string&, const MqttSettings& settings,
                                                PublisherReporter report, std::string&) {
  return std::make_unique<MqttPublisher>(settings, std::move(report));
}

}  // namespace scrivlet
