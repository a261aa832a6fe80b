#include <cstdlib>
#include <string>

#include "publish/publish_fixture.h"

namespace scrivlet::test_support {
namespace {

int PortFrom(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  return std::atoi(value);
}

// The Linux broker that cmake/with-mosquitto.sh started for this run.
class StartedByWrapper final : public BrokerUnderTest {
 public:
  int port() const override { return PortFrom("SCRIVLET_TEST_MQTT_PORT"); }
  int unused_port() const override { return PortFrom("SCRIVLET_TEST_MQTT_UNUSED_PORT"); }
};

}  // namespace

std::unique_ptr<BrokerUnderTest> StartBroker() {
  if (std::getenv("SCRIVLET_TEST_MQTT_PORT") == nullptr) {
    ADD_FAILURE() << "SCRIVLET_TEST_MQTT_PORT is not set: run this under cmake/with-mosquitto.sh";
  }
  return std::make_unique<StartedByWrapper>();
}

}  // namespace scrivlet::test_support
