// The publisher against a real mosquitto broker, seen through a subscriber
// of our own as a user's program would see it. These hold on both builds:
// the Windows one runs them under Wine against the Linux broker.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "publish/mqtt_publisher.h"
#include "publish/publish_fixture.h"
#include "support/mqtt_subscriber.h"
#include "support/wait_for.h"

namespace scrivlet {
namespace {

using test_support::MqttSubscriber;
using test_support::PublishTest;
using test_support::RetainedOn;
using test_support::Rising;
using test_support::SettingsFor;
using test_support::WaitForRetained;

bool Connected(const MqttPublisher& publisher) {
  return test_support::WaitFor([&] { return publisher.State().starts_with("connected to"); });
}

TEST_F(PublishTest, LateSubscriberGetsTheNewestReadingAndTheStatusRetained) {
  const MqttSettings settings = SettingsFor(broker_->port(), "late");
  MqttPublisher publisher(settings, reports_.Sink());
  ASSERT_TRUE(Connected(publisher)) << publisher.State();
  EXPECT_EQ(publisher.State(), "connected to " + settings.BrokerLabel());
  publisher.Latest("12.5 kg");
  publisher.Latest("12.7 kg");
  publisher.Latest("  0.0 kg");

  EXPECT_TRUE(WaitForRetained(broker_->port(), settings.Topic + "/latest", "  0.0 kg"));
  EXPECT_EQ(RetainedOn(broker_->port(), settings.Topic + "/status"), "online");
  // Nothing on the lines' topic unless Lines=1.
  EXPECT_EQ(RetainedOn(broker_->port(), settings.Topic + "/lines"), std::nullopt);
  EXPECT_TRUE(reports_.All().empty()) << reports_.Text();
}

// An empty retained message deletes the retained one: a blank line must
// leave the reading before it in place, also when it comes while that
// reading still waits to be published.
TEST_F(PublishTest, ABlankLineLeavesTheRetainedReading) {
  const MqttSettings settings = SettingsFor(broker_->port(), "blank");
  const std::string latest = settings.Topic + "/latest";
  MqttSubscriber watcher(broker_->port(), latest);
  MqttPublisher publisher(settings, reports_.Sink());
  publisher.Latest("12.5 kg");
  publisher.Latest("");
  ASSERT_TRUE(Connected(publisher)) << publisher.State();
  ASSERT_TRUE(WaitForRetained(broker_->port(), latest, "12.5 kg"));
  publisher.Latest("");
  publisher.Latest("12.6 kg");
  publisher.Latest("");
  ASSERT_TRUE(watcher.WaitFor(latest, "12.6 kg"));
  EXPECT_EQ(RetainedOn(broker_->port(), latest), "12.6 kg");
  for (const std::string& payload : watcher.Payloads(latest)) EXPECT_NE(payload, "");
}

TEST_F(PublishTest, ABurstLeavesTheLastLineAndNeverGoesBack) {
  const MqttSettings settings = SettingsFor(broker_->port(), "burst");
  MqttSubscriber watcher(broker_->port(), settings.Topic + "/latest");
  MqttPublisher publisher(settings, reports_.Sink());
  ASSERT_TRUE(Connected(publisher)) << publisher.State();

  constexpr int kLines = 10'000;
  for (int i = 0; i < kLines; ++i) publisher.Latest("reading " + std::to_string(i));

  const std::string last = "reading " + std::to_string(kLines - 1);
  EXPECT_TRUE(WaitForRetained(broker_->port(), settings.Topic + "/latest", last));
  ASSERT_TRUE(watcher.WaitFor(settings.Topic + "/latest", last));
  // Each publication was newer than the one before, whichever were skipped.
  const auto seen = watcher.Payloads(settings.Topic + "/latest");
  EXPECT_TRUE(Rising(seen, "reading ")) << seen.size() << " publications";
  EXPECT_EQ(seen.back(), last);
}

// During a flood the newest reading goes at most once every 2 ms, not once
// per acknowledgement: the upper bound holds however slow the machine is.
TEST_F(PublishTest, AFloodPublishesTheNewestAtMostEveryTwoMilliseconds) {
  const MqttSettings settings = SettingsFor(broker_->port(), "flood");
  MqttSubscriber watcher(broker_->port(), settings.Topic + "/latest");
  MqttPublisher publisher(settings, reports_.Sink());
  ASSERT_TRUE(Connected(publisher)) << publisher.State();

  const auto start = std::chrono::steady_clock::now();
  int lines = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
    publisher.Latest("reading " + std::to_string(lines++));
  }
  const auto flood = std::chrono::steady_clock::now() - start;
  const std::string last = "reading " + std::to_string(lines - 1);
  ASSERT_TRUE(watcher.WaitFor(settings.Topic + "/latest", last));
  const auto seen = watcher.Payloads(settings.Topic + "/latest");
  EXPECT_TRUE(Rising(seen, "reading ")) << seen.size() << " publications";
  // One per 2 ms of the flood, the few the budget allows at once, and the
  // last after it.
  EXPECT_LE(seen.size(), static_cast<std::size_t>(flood / std::chrono::milliseconds(2)) + 6)
      << lines << " lines in " << std::chrono::duration<double>(flood).count() << " s";
}

TEST_F(PublishTest, EveryLineInOrderWhenLinesAreOn) {
  MqttSettings settings = SettingsFor(broker_->port(), "lines");
  settings.Lines = true;
  MqttSubscriber watcher(broker_->port(), settings.Topic + "/lines");
  MqttPublisher publisher(settings, reports_.Sink());
  // Lines handed before the connection wait for it.
  constexpr int kLines = 1000;
  for (int i = 0; i < kLines; ++i) {
    publisher.Line("line " + std::to_string(i));
    publisher.Latest("line " + std::to_string(i));
  }

  // Under Wine each message costs some milliseconds of socket emulation.
  ASSERT_TRUE(watcher.WaitForCount(settings.Topic + "/lines", kLines, std::chrono::seconds(60)));
  const auto lines = watcher.Payloads(settings.Topic + "/lines");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i], "line " + std::to_string(i));
  for (const auto& m : watcher.Messages()) EXPECT_FALSE(m.retained);
  EXPECT_TRUE(reports_.All().empty()) << reports_.Text();
}

TEST_F(PublishTest, StatusFollowsThePortAndTheEnd) {
  const MqttSettings settings = SettingsFor(broker_->port(), "status");
  const std::string status = settings.Topic + "/status";
  MqttSubscriber watcher(broker_->port(), settings.Topic + "/#");
  {
    MqttPublisher publisher(settings, reports_.Sink());
    ASSERT_TRUE(watcher.WaitFor(status, "online"));
    publisher.PortAway(true);
    ASSERT_TRUE(watcher.WaitFor(status, "port away"));
    EXPECT_TRUE(WaitForRetained(broker_->port(), status, "port away"));
    publisher.PortAway(false);
    EXPECT_TRUE(WaitForRetained(broker_->port(), status, "online"));
    // The last reading goes out with the end, even when handed just before.
    publisher.Latest("first");
    publisher.Latest("final");
  }
  EXPECT_EQ(RetainedOn(broker_->port(), status), "offline");
  EXPECT_EQ(RetainedOn(broker_->port(), settings.Topic + "/latest"), "final");
  ASSERT_TRUE(watcher.WaitFor(status, "offline"));
  EXPECT_EQ(watcher.Payloads(status),
            (std::vector<std::string>{"online", "port away", "online", "offline"}));
}

TEST_F(PublishTest, ABrokerThatCannotBeReachedIsSaidOnceAndCaptureGoesOn) {
  MqttSettings settings = SettingsFor(broker_->unused_port(), "absent");
  settings.Lines = true;
  MqttPublisher publisher(settings, reports_.Sink());
  for (int i = 0; i < 100; ++i) {
    publisher.Latest("reading " + std::to_string(i));
    publisher.Line("reading " + std::to_string(i));
  }
  const std::string said = reports_.WaitFor("cannot be reached");
  EXPECT_NE(said.find("MQTT broker " + settings.BrokerLabel()), std::string::npos) << said;
  EXPECT_TRUE(publisher.State().starts_with("cannot reach " + settings.BrokerLabel()))
      << publisher.State();
  // Attempts at 0, 0.5 and 1.5 s: the later failures are not said again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_EQ(reports_.All().size(), 1u) << reports_.Text();
}

TEST_F(PublishTest, TlsChecksTheBrokerAgainstTheGivenCa) {
  const std::string ours = broker_->tls_dir();
  for (const char* host : {"127.0.0.1", "localhost"}) {
    test_support::Reports reports;
    MqttSettings settings = SettingsFor(broker_->tls_port(), std::string("tls-") + host);
    settings.BrokerHost = host;
    settings.TLS = true;
    settings.CAFile = ours + "ca.pem";
    MqttPublisher publisher(settings, reports.Sink());
    publisher.Latest(std::string("over TLS to ") + host);
    ASSERT_TRUE(Connected(publisher)) << publisher.State() << reports.Text();
    // Seen on the plain listener of the same broker.
    EXPECT_TRUE(WaitForRetained(broker_->port(), settings.Topic + "/latest",
                                std::string("over TLS to ") + host));
    EXPECT_TRUE(reports.All().empty()) << reports.Text();
  }

  // A broker whose certificate another CA signed is not trusted, and that
  // is said once.
  MqttSettings settings = SettingsFor(broker_->tls_port(), "tls-other");
  settings.TLS = true;
  settings.CAFile = broker_->other_tls_dir() + "ca.pem";
  MqttPublisher publisher(settings, reports_.Sink());
  const std::string said = reports_.WaitFor("TLS failed");
  EXPECT_NE(said.find("certificate verify failed"), std::string::npos) << reports_.Text();
  EXPECT_TRUE(publisher.State().starts_with("TLS with")) << publisher.State();
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_EQ(reports_.All().size(), 1u) << reports_.Text();
  EXPECT_EQ(RetainedOn(broker_->port(), settings.Topic + "/status"), std::nullopt);
}

// A broker that wants a client certificate takes the one its CA signed, and
// no connection without one or with one another CA signed.
TEST_F(PublishTest, AClientCertificateTheBrokersCaSignedIsTakenAndNoOther) {
  const std::string ours = broker_->tls_dir();
  {
    MqttSettings settings = SettingsFor(broker_->certificate_port(), "client-cert");
    settings.TLS = true;
    settings.CAFile = ours + "ca.pem";
    settings.CertFile = ours + "client.pem";
    settings.KeyFile = ours + "client.key";
    MqttPublisher publisher(settings, reports_.Sink());
    publisher.Latest("with a client certificate");
    ASSERT_TRUE(Connected(publisher)) << publisher.State() << reports_.Text();
    EXPECT_TRUE(
        WaitForRetained(broker_->port(), settings.Topic + "/latest", "with a client certificate"));
    EXPECT_TRUE(reports_.All().empty()) << reports_.Text();
  }

  for (const std::string& client : {std::string(), broker_->other_tls_dir()}) {
    test_support::Reports reports;
    MqttSettings settings = SettingsFor(broker_->certificate_port(), "client-cert-refused");
    settings.TLS = true;
    settings.CAFile = ours + "ca.pem";
    if (!client.empty()) {
      settings.CertFile = client + "client.pem";
      settings.KeyFile = client + "client.key";
    }
    MqttPublisher publisher(settings, reports.Sink());
    publisher.Latest("never seen");
    // No certificate: "tlsv13 alert certificate required"; one of another
    // CA: the broker's alert on its signature.
    const std::string said = reports.WaitFor("MQTT broker");
    EXPECT_NE(said.find("TLS failed"), std::string::npos) << reports.Text();
    EXPECT_FALSE(publisher.State().starts_with("connected")) << publisher.State();
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    EXPECT_EQ(reports.All().size(), 1u) << reports.Text();
    EXPECT_EQ(RetainedOn(broker_->port(), settings.Topic + "/status"), std::nullopt);
  }
}

TEST_F(PublishTest, TlsThatCannotWorkIsSaidOnceAndNothingIsPublished) {
  // A file that cannot be read, named by its key.
  const std::string ours = broker_->tls_dir();
  struct Case {
    std::string ca, cert, key;
    std::string says;
  };
  const Case cases[] = {
      {"no-such-dir/ca.pem", "", "", "CAFile no-such-dir/ca.pem cannot be read"},
      {ours + "ca.pem", "no-such-dir/client.pem", ours + "client.key",
       "CertFile no-such-dir/client.pem cannot be read"},
      {ours + "ca.pem", ours + "client.pem", "no-such-dir/client.key",
       "KeyFile no-such-dir/client.key cannot be read"},
  };
  for (const Case& c : cases) {
    test_support::Reports reports;
    MqttSettings settings = SettingsFor(broker_->tls_port(), "no-tls");
    settings.TLS = true;
    settings.CAFile = c.ca;
    settings.CertFile = c.cert;
    settings.KeyFile = c.key;
    MqttSubscriber watcher(broker_->port(), settings.Topic + "/#");
    MqttPublisher publisher(settings, reports.Sink());
    publisher.Latest("x");
    ASSERT_EQ(reports.All().size(), 1u) << reports.Text();
    EXPECT_NE(reports.All()[0].find(c.says), std::string::npos) << reports.Text();
    EXPECT_NE(reports.All()[0].find("nothing is published"), std::string::npos) << reports.Text();
    EXPECT_TRUE(publisher.State().starts_with("not publishing (")) << publisher.State();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(watcher.Messages().empty());
  }
}

TEST_F(PublishTest, NothingWithoutABroker) {
  MqttSettings settings = SettingsFor(broker_->port(), "off");
  settings.Broker.clear();
  MqttPublisher publisher(settings, reports_.Sink());
  publisher.Latest("x");
  publisher.Line("x");
  publisher.PortAway(true);
  EXPECT_EQ(publisher.State(), "not publishing");
  EXPECT_TRUE(reports_.All().empty());
}

}  // namespace
}  // namespace scrivlet
