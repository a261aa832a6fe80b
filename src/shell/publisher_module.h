#pragma once
// The publisher of readings as the shell gets it. On Linux it lives in a
// module of its own beside the executable (scrivlet-mqtt.so), loaded only
// when the settings name a broker: a program that publishes nothing maps no
// network library, and a server without libmosquitto runs all the same. On
// Windows it is part of the program.

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "config/mqtt_settings.h"
#include "publish/reading_publisher.h"

namespace scrivlet {

inline constexpr const char* kPublisherModuleName = "scrivlet-mqtt.so";
inline constexpr const char* kPublisherModuleEntry = "scrivlet_make_mqtt_publisher";

using PublisherReporter = std::function<void(const std::string&)>;

// The module's entry point: a new publisher, or null with the reason in
// `*why` when it cannot be made at all (no memory); nothing is thrown
// across the module's edge. A publisher whose settings cannot work is made
// all the same, says why once and publishes nothing.
using PublisherModuleEntry = ReadingPublisher* (*)(const MqttSettings* settings,
                                                   const PublisherReporter* report,
                                                   std::string* why);

// A publisher for `settings` (Broker set), reporting through `report`. Fails
// when the module or the libraries it needs are missing, or the publisher
// cannot be set up (a CA file that cannot be read, say).
Result<std::unique_ptr<ReadingPublisher>> LoadPublisher(const std::string& directory,
                                                        const MqttSettings& settings,
                                                        PublisherReporter report);

}  // namespace scrivlet
