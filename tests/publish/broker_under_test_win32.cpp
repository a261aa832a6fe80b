/*
 * Gives the publish tests a broker on Windows without starting one: every port and TLS folder is
 * read from environment variables. An unset variable gives port 0 or an empty path. StartBroker
 * records a failure when the main port is unset, yet still returns the object.
 */
#include <cstdlib>
#include <string>

#include "publish/publish_fixture.h"

namespace scrivlet::test_support {
namespace {

int PortFrom(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  // atoi also gives 0 for text that is not a number.
  return std::atoi(value);
}

std::string TextFrom(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The Linux broker that cmake/with-mosquitto.sh started for this run.
class StartedByWrapper final : public BrokerUnderTest {
 public:
  int port() const override { return PortFrom("SCRIVLET_TEST_MQTT_PORT"); }
  int unused_port() const override { return PortFrom("SCRIVLET_TEST_MQTT_UNUSED_PORT"); }
  int tls_port() const override { return PortFrom("SCRIVLET_TEST_MQTT_TLS_PORT"); }
  int certificate_port() const override { return PortFrom("SCRIVLET_TEST_MQTT_CERTIFICATE_PORT"); }
  std::string tls_dir() const override { return TextFrom("SCRIVLET_TEST_TLS_DIR"); }
  std::string other_tls_dir() const override { return TextFrom("SCRIVLET_TEST_OTHER_TLS_DIR"); }
};

}  // namespace

std::unique_ptr<BrokerUnderTest> StartBroker() {
  if (std::getenv("SCRIVLET_TEST_MQTT_PORT") == nullptr) {
    // ADD_FAILURE does not stop the test, so the later port calls return 0.
    ADD_FAILURE() << "SCRIVLET_TEST_MQTT_PORT is not set: run this under cmake/with-mosquitto.sh";
  }
  return std::make_unique<StartedByWrapper>();
}

}  // namespace scrivlet::test_support
