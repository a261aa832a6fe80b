// The publisher while the broker misbehaves: absent at the start, restarted,
// frozen, refusing a password, a secret file others may read, and a
// publisher that is killed. Each test starts its own mosquitto on 127.0.0.1.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "publish/mqtt_publisher.h"
#include "publish/publish_fixture.h"
#include "support/files.h"
#include "support/held_in_child_posix.h"
#include "support/mosquitto_broker_posix.h"
#include "support/mqtt_subscriber.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace scrivlet {
namespace {

using test_support::BrokerOptions;
using test_support::MosquittoBroker;
using test_support::MqttSubscriber;
using test_support::Reports;
using test_support::RetainedOn;
using test_support::Rising;
using test_support::SettingsFor;
using test_support::WaitForRetained;

bool Connected(const MqttPublisher& publisher) {
  return test_support::WaitFor([&] { return publisher.State().starts_with("connected to"); });
}

// A file only its owner may read, as PasswordFile wants it.
std::string PasswordFile(const test_support::TempDir& dir, const std::string& password,
                         mode_t mode = 0600) {
  const std::string path = dir.path() + "mqtt.pw";
  test_support::WriteWholeFile(path, password + "\n");
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(PublishBrokerTest, ABrokerAbsentAtTheStartIsUsedOnceItIsThere) {
  Reports reports;
  Reports states;  // what a tray tip would have been given
  const int port = test_support::FreeLoopbackPort();
  const MqttSettings settings = SettingsFor(port, "later");
  MqttPublisher publisher(settings, reports.Sink(), states.Sink());
  publisher.Latest("before the broker");
  ASSERT_NE(reports.WaitFor("cannot be reached"), "");

  BrokerOptions options;
  options.port = port;
  MosquittoBroker broker(options);
  ASSERT_TRUE(Connected(publisher)) << publisher.State();
  EXPECT_TRUE(WaitForRetained(port, settings.Topic + "/latest", "before the broker"));
  EXPECT_NE(reports.WaitFor("connected"), "");
  EXPECT_EQ(reports.All().size(), 2u) << reports.Text();
  // Each change once, the last one as State() has it now.
  ASSERT_NE(states.WaitFor("connected to"), "");
  const auto told = states.All();
  ASSERT_EQ(told.size(), 2u) << states.Text();
  EXPECT_TRUE(told[0].starts_with("cannot reach " + settings.BrokerLabel())) << told[0];
  EXPECT_EQ(told[1], publisher.State());
}

TEST(PublishBrokerTest, ARestartedBrokerGetsTheNewestReadingAgain) {
  Reports reports;
  MosquittoBroker broker;
  const MqttSettings settings = SettingsFor(broker.port(), "restart");
  const std::string latest = settings.Topic + "/latest";
  MqttPublisher publisher(settings, reports.Sink());

  // A reader feeding lines all along, as a scale does.
  std::atomic<bool> feeding{true};
  std::atomic<int> fed{0};
  std::thread scale([&] {
    while (feeding) {
      publisher.Latest("reading " + std::to_string(fed++));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(test_support::WaitFor([&] { return RetainedOn(broker.port(), latest).has_value(); }));
  broker.Stop();
  ASSERT_NE(reports.WaitFor("connection lost"), "") << reports.Text();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  feeding = false;
  scale.join();
  const std::string newest = "reading " + std::to_string(fed - 1);

  // The new broker keeps nothing from the old one: what it holds now was
  // published to it after the reconnection.
  broker.Start();
  EXPECT_TRUE(WaitForRetained(broker.port(), latest, newest)) << publisher.State();
  EXPECT_EQ(RetainedOn(broker.port(), settings.Topic + "/status"), "online");
  EXPECT_EQ(reports.Count("connection lost"), 1u) << reports.Text();
  EXPECT_EQ(reports.Count("connected"), 1u) << reports.Text();

  // Once more with the reading long through and nothing new since: the
  // publisher alone must give the new broker what the old one held.
  broker.Stop();
  broker.Start();
  EXPECT_TRUE(WaitForRetained(broker.port(), latest, newest)) << publisher.State();
}

// A broker drops a client when another connects with its identifier. Two
// publishers with one ClientId once took the connection from each other
// hundreds of times a second, a sentence each time; the pause between
// attempts now keeps growing while connections break soon after they are
// made, and the repeated cause is said once.
TEST(PublishBrokerTest, TwoPublishersWithOneClientIdMakeNoStorm) {
  MosquittoBroker broker;
  const MqttSettings settings = SettingsFor(broker.port(), "shared-id");
  Reports one;
  Reports two;
  {
    MqttPublisher first(settings, one.Sink());
    MqttPublisher second(settings, two.Sink());
    std::this_thread::sleep_for(std::chrono::seconds(12));
    // Attempts at 0, 0.5, 1, 2, 3, 5, 7 and 11 s or so: some nine.
    const std::string log = broker.Log();
    std::size_t connections = 0;
    for (auto at = log.find("New client connected"); at != std::string::npos;
         at = log.find("New client connected", at + 1)) {
      ++connections;
    }
    std::printf("connections in 12 s with one ClientId: %zu\n", connections);
    EXPECT_GE(connections, 3u);
    EXPECT_LE(connections, 16u);
    for (const Reports* reports : {&one, &two}) {
      // The first loss, the connection back, that it keeps breaking.
      EXPECT_LE(reports->All().size(), 3u) << reports->Text();
    }
  }
  // The count at the end, by whichever publisher counted.
  EXPECT_GE(one.Count("more times") + two.Count("more times"), 1u) << one.Text() << two.Text();
  EXPECT_NE((one.Text() + two.Text()).find("ClientId=" + settings.ClientId), std::string::npos);
}

TEST(PublishBrokerTest, AFrozenBrokerCostsOnePublicationInFlightAndTheNewestWaiting) {
  Reports reports;
  MosquittoBroker broker;
  const MqttSettings settings = SettingsFor(broker.port(), "frozen");
  const std::string latest = settings.Topic + "/latest";
  MqttSubscriber watcher(broker.port(), latest);
  MqttPublisher publisher(settings, reports.Sink());
  ASSERT_TRUE(Connected(publisher));

  broker.Pause();
  for (int i = 0; i < 10'000; ++i) publisher.Latest("reading " + std::to_string(i));
  broker.Resume();

  ASSERT_TRUE(watcher.WaitFor(latest, "reading 9999"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto seen = watcher.Payloads(latest);
  EXPECT_LE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), "reading 9999");
}

TEST(PublishBrokerTest, LinesBeyondTheQueueDropTheOldestCountedAndSaid) {
  Reports reports;
  MosquittoBroker broker;
  MqttSettings settings = SettingsFor(broker.port(), "flood");
  settings.Lines = true;
  const std::string topic = settings.Topic + "/lines";
  MqttSubscriber watcher(broker.port(), topic);
  MqttPublisher publisher(settings, reports.Sink());
  ASSERT_TRUE(Connected(publisher));

  broker.Pause();
  constexpr int kLines = 30'000;  // some 3 MiB waiting, beyond the queue's 1 MiB
  for (int i = 0; i < kLines; ++i) publisher.Line("line " + std::to_string(i));
  EXPECT_NE(reports.WaitFor("oldest are dropped"), "") << reports.Text();
  broker.Resume();

  const std::string counted = reports.WaitFor("lines were dropped", std::chrono::seconds(30));
  ASSERT_NE(counted, "") << reports.Text();
  const std::size_t dropped = std::stoul(counted.substr(counted.find(' ') + 1));
  ASSERT_TRUE(watcher.WaitForCount(topic, kLines - dropped, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto lines = watcher.Payloads(topic);
  EXPECT_EQ(lines.size() + dropped, static_cast<std::size_t>(kLines));
  EXPECT_TRUE(Rising(lines, "line "));
  EXPECT_EQ(lines.back(), "line " + std::to_string(kLines - 1));
  EXPECT_EQ(reports.All().size(), 2u) << reports.Text();
}

// At QoS 0 libmosquitto keeps no copy of a line it has not written yet:
// those in flight when the connection breaks are gone, and counted like the
// queue's drops. Lines of 1 MiB to a frozen broker fill the socket, so some
// are still waiting to be written when the broker dies.
TEST(PublishBrokerTest, LinesInFlightAtQosZeroLostWithTheConnectionAreCountedAndSaid) {
  Reports reports;
  MosquittoBroker broker;
  MqttSettings settings = SettingsFor(broker.port(), "qos0-lost");
  settings.QoS = 0;
  settings.Lines = true;
  MqttPublisher publisher(settings, reports.Sink());
  ASSERT_TRUE(Connected(publisher));

  broker.Pause();
  const std::string padding(1024 * 1024, '.');
  for (int i = 0; i < 24; ++i) {
    publisher.Line("line " + std::to_string(i) + padding);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  broker.Kill();
  broker.Start();
  ASSERT_TRUE(Connected(publisher)) << publisher.State() << reports.Text();
  const std::string said = reports.WaitFor("were lost with the connection");
  ASSERT_NE(said, "") << reports.Text();
  const std::size_t lost = std::stoul(said.substr(said.find(' ') + 1));
  EXPECT_GE(lost, 1u) << said;
  EXPECT_LE(lost, MqttPublisher::kLinesInFlight) << said;
  EXPECT_EQ(reports.Count("were lost with the connection"), 1u) << reports.Text();
}

TEST(PublishBrokerTest, TheEndIsBoundedWhenTheBrokerIsFrozen) {
  Reports reports;
  MosquittoBroker broker;
  auto publisher =
      std::make_unique<MqttPublisher>(SettingsFor(broker.port(), "bounded"), reports.Sink());
  ASSERT_TRUE(Connected(*publisher));
  broker.Pause();
  publisher->Latest("never acknowledged");
  const auto start = std::chrono::steady_clock::now();
  publisher.reset();
  // A hang check, far above the goodbye's two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  broker.Resume();
}

TEST(PublishBrokerTest, AWrongPasswordIsSaidOnceAndTheRightOneWorks) {
  test_support::TempDir dir;
  BrokerOptions options;
  options.users = {"ann:right-one"};
  MosquittoBroker broker(options);
  MqttSettings settings = SettingsFor(broker.port(), "password");
  settings.Username = "ann";
  {
    Reports reports;
    settings.PasswordFile = PasswordFile(dir, "wrong-one");
    MqttPublisher publisher(settings, reports.Sink());
    const std::string said = reports.WaitFor("refused");
    EXPECT_NE(said.find("check Username and PasswordFile"), std::string::npos) << said;
    EXPECT_TRUE(publisher.State().starts_with("refused by")) << publisher.State();
    // Attempts at 0, 0.5 and 1.5 s, refused alike and not said again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    EXPECT_EQ(reports.All().size(), 1u) << reports.Text();
    EXPECT_EQ(reports.Text().find("wrong-one"), std::string::npos);
  }
  Reports reports;
  settings.PasswordFile = PasswordFile(dir, "right-one");
  MqttPublisher publisher(settings, reports.Sink());
  ASSERT_TRUE(Connected(publisher)) << publisher.State() << reports.Text();
  publisher.Latest("with the right password");
  MqttSubscriber watcher(broker.port(), settings.Topic + "/latest", "ann", "right-one");
  EXPECT_TRUE(watcher.WaitFor(settings.Topic + "/latest", "with the right password"));
}

// The password and the client certificate's key alike: a file others may
// read is no secret, so it is not used, that is said once without its
// content, and nothing is published.
TEST(PublishBrokerTest, ASecretFileOthersMayReadIsNotUsed) {
  test_support::TempDir dir;
  test_support::MakeTlsFiles(dir.path());
  BrokerOptions options;
  options.ca_file = dir.path() + "ca.pem";
  options.cert_file = dir.path() + "server.pem";
  options.key_file = dir.path() + "server.key";
  options.client_certificate_listener = true;
  MosquittoBroker broker(options);
  const std::string key = test_support::Slurp(dir.path() + "client.key");

  for (const std::string key_name : {"PasswordFile", "KeyFile"}) {
    Reports reports;
    MqttSettings settings = SettingsFor(broker.certificate_port(), "readable");
    std::string file;
    if (key_name == "PasswordFile") {
      settings.BrokerPort = static_cast<std::uint16_t>(broker.port());
      settings.Username = "ann";
      file = settings.PasswordFile = PasswordFile(dir, "exposed-secret", 0644);
    } else {
      settings.TLS = true;
      settings.CAFile = dir.path() + "ca.pem";
      settings.CertFile = dir.path() + "client.pem";
      file = settings.KeyFile = dir.path() + "shared.key";
      test_support::WriteWholeFile(file, key);
      ::chmod(file.c_str(), 0644);
    }
    MqttSubscriber watcher(broker.port(), settings.Topic + "/#");
    MqttPublisher publisher(settings, reports.Sink());
    publisher.Latest("x");
    ASSERT_EQ(reports.All().size(), 1u) << key_name;
    EXPECT_NE(reports.All()[0].find(key_name + " " + file), std::string::npos) << reports.Text();
    EXPECT_NE(reports.All()[0].find("chmod 600 " + file), std::string::npos) << reports.Text();
    EXPECT_EQ(reports.Text().find("exposed-secret"), std::string::npos);
    EXPECT_EQ(reports.Text().find("PRIVATE KEY"), std::string::npos);
    EXPECT_TRUE(publisher.State().starts_with("not publishing (" + key_name)) << publisher.State();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(watcher.Messages().empty()) << key_name;
  }
}

// Names the broker's CA a trusted one of the system's, as long as it lives.
class SystemCas {
 public:
  explicit SystemCas(const std::string& dir) {
    if (const char* was = std::getenv("SSL_CERT_DIR")) was_ = was;
    ::setenv("SSL_CERT_DIR", dir.c_str(), 1);
  }
  ~SystemCas() {
    if (was_) {
      ::setenv("SSL_CERT_DIR", was_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_DIR");
    }
  }
  SystemCas(const SystemCas&) = delete;
  SystemCas& operator=(const SystemCas&) = delete;

 private:
  std::optional<std::string> was_;
};

// TLS=1 without CAFile checks the broker against the system's CAs, and does
// so again for every connection: libmosquitto refuses to set up TLS a second
// time for a client without a CA file or folder, which once left a
// publisher unconnected after the broker's first restart.
TEST(PublishBrokerTest, TlsWithTheSystemsCasReconnectsAfterARestart) {
  test_support::TempDir files;
  test_support::TempDir store;
  test_support::MakeTlsFiles(files.path());
  test_support::MakeCaDirectory(files.path() + "ca.pem", store.path());
  const SystemCas trusted(store.path());
  BrokerOptions options;
  options.ca_file = files.path() + "ca.pem";
  options.cert_file = files.path() + "server.pem";
  options.key_file = files.path() + "server.key";
  MosquittoBroker broker(options);

  Reports reports;
  MqttSettings settings = SettingsFor(broker.tls_port(), "tls-system");
  settings.TLS = true;
  MqttPublisher publisher(settings, reports.Sink());
  publisher.Latest("before the restart");
  ASSERT_TRUE(Connected(publisher)) << publisher.State() << reports.Text();
  ASSERT_TRUE(WaitForRetained(broker.port(), settings.Topic + "/latest", "before the restart"));

  for (int restart = 1; restart <= 2; ++restart) {
    broker.Stop();
    ASSERT_NE(reports.WaitFor("connection lost"), "") << reports.Text();
    broker.Start();
    const std::string reading = "after restart " + std::to_string(restart);
    publisher.Latest(reading);
    EXPECT_TRUE(WaitForRetained(broker.port(), settings.Topic + "/latest", reading))
        << publisher.State() << reports.Text();
  }
  EXPECT_EQ(reports.Text().find("TLS failed"), std::string::npos) << reports.Text();

  // The system's CAs and no others: a broker whose CA is not among them is
  // not trusted.
  test_support::TempDir empty;
  const SystemCas without(empty.path());
  Reports untrusted;
  settings.Topic += "-untrusted";
  settings.ClientId += "-untrusted";
  MqttPublisher stranger(settings, untrusted.Sink());
  const std::string said = untrusted.WaitFor("TLS failed");
  EXPECT_NE(said.find("certificate verify failed"), std::string::npos) << untrusted.Text();
}

// A TLS port where nothing listens refuses at once, as a plain one does.
TEST(PublishBrokerTest, AClosedTlsPortIsSaidToRefuseAtOnce) {
  test_support::TempDir files;
  test_support::MakeTlsFiles(files.path());
  Reports reports;
  MqttSettings settings = SettingsFor(test_support::FreeLoopbackPort(), "tls-closed");
  settings.TLS = true;
  settings.CAFile = files.path() + "ca.pem";
  MqttPublisher publisher(settings, reports.Sink());
  const std::string said = reports.WaitFor("cannot be reached", std::chrono::seconds(5));
  EXPECT_NE(said.find("Connection refused"), std::string::npos) << reports.Text();
  EXPECT_NE(publisher.State().find("Connection refused"), std::string::npos) << publisher.State();
}

TEST(PublishBrokerTest, TheLastWillSaysOfflineWhenThePublisherIsKilled) {
  MosquittoBroker broker;
  const MqttSettings settings = SettingsFor(broker.port(), "killed");
  const std::string status = settings.Topic + "/status";
  // A process of its own holds the publisher, as the program would.
  test_support::HeldInChild program([&] {
    auto* publisher = new MqttPublisher(settings, nullptr);  // lives until the kill
    publisher->Latest("last words");
    return Connected(*publisher) ? 'y' : 'n';
  });
  ASSERT_EQ(program.status(), 'y');
  EXPECT_TRUE(WaitForRetained(broker.port(), status, "online"));
  EXPECT_TRUE(WaitForRetained(broker.port(), settings.Topic + "/latest", "last words"));

  ::kill(program.pid(), SIGKILL);
  program.Release();
  EXPECT_TRUE(WaitForRetained(broker.port(), status, "offline"));
  EXPECT_EQ(RetainedOn(broker.port(), settings.Topic + "/latest"), "last words");
}

}  // namespace
}  // namespace scrivlet
