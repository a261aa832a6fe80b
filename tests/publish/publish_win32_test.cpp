// TLS without a CAFile on Windows: the broker's certificate is checked
// against the system's certificate store of trusted roots, which under Wine
// holds the Linux host's CAs. The run's own CA is not among them, and Wine
// keeps nothing added to that store, so what this shows is that the check
// is made (and a client certificate goes along) without a CAFile; that a
// CA of the store is trusted is left to a Windows desktop.

#include <gtest/gtest.h>

#include <string>

#include "publish/mqtt_publisher.h"
#include "publish/publish_fixture.h"
#include "support/mqtt_subscriber.h"

namespace scrivlet {
namespace {

using test_support::PublishTest;
using test_support::Reports;
using test_support::RetainedOn;
using test_support::SettingsFor;

TEST_F(PublishTest, WithoutCaFileABrokerTheSystemStoreDoesNotTrustIsRefused) {
  const std::string ours = broker_->tls_dir();
  for (const bool with_certificate : {false, true}) {
    Reports reports;
    MqttSettings settings =
        SettingsFor(with_certificate ? broker_->certificate_port() : broker_->tls_port(), "store");
    settings.TLS = true;
    if (with_certificate) {
      settings.CertFile = ours + "client.pem";
      settings.KeyFile = ours + "client.key";
    }
    MqttPublisher publisher(settings, reports.Sink());
    publisher.Latest("never seen");
    const std::string said = reports.WaitFor("TLS failed");
    EXPECT_NE(said.find("certificate verify failed"), std::string::npos) << reports.Text();
    EXPECT_TRUE(publisher.State().starts_with("TLS with")) << publisher.State();
    EXPECT_EQ(RetainedOn(broker_->port(), settings.Topic + "/status"), std::nullopt);
  }
}

}  // namespace
}  // namespace scrivlet
