// The entry point of the publisher module (see publisher_module.h).

#include <exception>

#include "publish/mqtt_publisher.h"
#include "shell/publisher_module.h"

extern "C" __attribute__((visibility("default"))) scrivlet::ReadingPublisher*
scrivlet_make_mqtt_publisher(const scrivlet::MqttSettings* settings,
                             const scrivlet::PublisherReporter* report, std::string* why) {
  // The publisher says itself what keeps it from working; what is left to
  // throw (no memory) crosses the module's edge as text, never as an
  // exception.
  try {
    return new scrivlet::MqttPublisher(*settings, *report);
  } catch (const std::exception& failure) {
    *why = failure.what();
    return nullptr;
  }
}

// The loader names the entry by this constant; a rename shows up here.
static_assert(sizeof(scrivlet::kPublisherModuleEntry) > 0);
