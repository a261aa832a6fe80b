#pragma once
// What the publisher tests share: a real broker on 127.0.0.1 and the
// sentences the publisher says. On Linux the tests start mosquitto
// themselves; under Wine the test's wrapper has started the Linux one and
// names its port.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/mqtt_settings.h"
#include "publish/mqtt_publisher.h"

namespace scrivlet::test_support {

// A broker the publisher can reach.
class BrokerUnderTest {
 public:
  virtual ~BrokerUnderTest() = default;
  virtual int port() const = 0;
  // A port on 127.0.0.1 where nothing listens.
  virtual int unused_port() const = 0;
  // The same broker over TLS, its certificate signed by a CA made for the
  // test run; and a listener that also wants a client certificate that CA
  // signed.
  virtual int tls_port() const = 0;
  virtual int certificate_port() const = 0;
  // Folders, as the program names files, that hold ca.pem, client.pem and
  // client.key (readable by its owner only): the broker's CA and a client
  // it signed, and the same of another CA.
  virtual std::string tls_dir() const = 0;
  virtual std::string other_tls_dir() const = 0;
};

std::unique_ptr<BrokerUnderTest> StartBroker();

// The publisher's sentences, collected from whichever thread says them.
class Reports {
 public:
  MqttPublisher::Reporter Sink();
  std::vector<std::string> All() const;
  // How many sentences hold `part`.
  std::size_t Count(const std::string& part) const;
  // Waits until one holds `part`; returns it, or "" after `limit`.
  std::string WaitFor(const std::string& part,
                      std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) const;
  // All of them on one line each, for a failure's message.
  std::string Text() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> said_;
};

// Settings that publish to 127.0.0.1:`port` under a topic no other test
// uses.
MqttSettings SettingsFor(int port, const std::string& name);

// Waits until a subscriber arriving now gets `expected` as the retained
// message on `topic`; false after `limit`.
bool WaitForRetained(int port, const std::string& topic, const std::string& expected,
                     std::chrono::steady_clock::duration limit = std::chrono::seconds(10));

// Whether `payloads` are "<prefix><n>" with n rising, nothing twice.
bool Rising(const std::vector<std::string>& payloads, const std::string& prefix);

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override { broker_ = StartBroker(); }

  std::unique_ptr<BrokerUnderTest> broker_;
  Reports reports_;
};

}  // namespace scrivlet::test_support
