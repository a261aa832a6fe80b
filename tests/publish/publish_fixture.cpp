/*
 * Collects the publisher's sentences and helps the publish tests wait on a real broker. Reports
 * stores each string its sink receives under one mutex, so the publisher's threads can add while
 * the test thread counts, copies or polls. SettingsFor gives every call its own topic and client
 * id, WaitForRetained polls the broker for a retained payload, and Rising checks that numbered
 * payloads only increase.
 */
#include "publish/publish_fixture.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <random>
#include <thread>

#include "support/mqtt_subscriber.h"
#include "support/wait_for.h"

namespace scrivlet::test_support {

MqttPublisher::Reporter Reports::Sink() {
  // The lambda captures this, so the Reports must outlive everything holding the sink.
  return [this](const std::string& text) {
    std::lock_guard lock(mutex_);
    said_.push_back(text);
  };
}

std::vector<std::string> Reports::All() const {
  std::lock_guard lock(mutex_);
  return said_;
}

std::size_t Reports::Count(const std::string& part) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(said_.begin(), said_.end(),
                    [&](const std::string& s) { return s.find(part) != std::string::npos; }));
}

std::string Reports::WaitFor(const std::string& part,
                             std::chrono::steady_clock::duration limit) const {
  std::string found;
  // found stays empty if limit passes; otherwise it is the earliest matching sentence.
  test_support::WaitFor(
      [&] {
        std::lock_guard lock(mutex_);
        for (const std::string& s : said_) {
          if (s.find(part) != std::string::npos) {
            found = s;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::string Reports::Text() const {
  std::string text;
  // All() copies under the lock, so the concatenation runs unlocked.
  for (const std::string& s : All()) text += s + "\n";
  return text;
}

MqttSettings SettingsFor(int port, const std::string& name) {
  // Retained messages outlive a test on a shared broker: each call its own
  // topic, in this run and in runs before it.
  static const unsigned run = std::random_device{}();
  static std::atomic<int> calls{0};
  // For example run 123 on its third call gives "123-2", topic "scrivlet-test/123-2/late".
  const std::string unique = std::to_string(run) + "-" + std::to_string(calls++);
  MqttSettings s;
  s.Broker = "127.0.0.1:" + std::to_string(port);
  s.BrokerHost = "127.0.0.1";
  s.BrokerPort = static_cast<std::uint16_t>(port);
  s.Topic = "scrivlet-test/" + unique + "/" + name;
  s.ClientId = "scrivlet-test-" + unique + "-" + name;
  return s;
}

bool WaitForRetained(int port, const std::string& topic, const std::string& expected,
                     std::chrono::steady_clock::duration limit) {
  return test_support::WaitFor([&] { return RetainedOn(port, topic) == expected; }, limit,
                               std::chrono::milliseconds(20));
}

bool Rising(const std::vector<std::string>& payloads, const std::string& prefix) {
  // Starting at -1 lets a first payload of 0 pass; an empty list returns true.
  long long last = -1;
  for (const std::string& p : payloads) {
    if (p.rfind(prefix, 0) != 0) return false;
    // For prefix "reading ", "reading 42" gives 42; std::stoll throws if no number follows.
    const long long n = std::stoll(p.substr(prefix.size()));
    if (n <= last) return false;
    last = n;
  }
  return true;
}

}  // namespace scrivlet::test_support
