#pragma once
// A subscriber of our own on a broker at 127.0.0.1, through libmosquitto: it
// sees what a user's program would see, retained flags included.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace scrivlet::test_support {

class MqttSubscriber {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::chrono::steady_clock::time_point arrived;
  };

  // Connects to 127.0.0.1:`port` and subscribes to `filter` at QoS 1;
  // returns once the broker has confirmed the subscription. Throws
  // std::runtime_error when it cannot.
  MqttSubscriber(int port, const std::string& filter, const std::string& username = "",
                 const std::string& password = "");
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  std::vector<Message> Messages();
  // The payloads that came on `topic`, in order.
  std::vector<std::string> Payloads(const std::string& topic);
  // Waits until a message on `topic` satisfies `match`, or `limit` passes.
  std::optional<Message> WaitFor(
      const std::string& topic, const std::function<bool(const Message&)>& match,
      std::chrono::steady_clock::duration limit = std::chrono::seconds(10));
  // The same for the payload `payload`.
  std::optional<Message> WaitFor(
      const std::string& topic, const std::string& payload,
      std::chrono::steady_clock::duration limit = std::chrono::seconds(10));
  // Waits until `count` messages on `topic` have come.
  bool WaitForCount(const std::string& topic, std::size_t count,
                    std::chrono::steady_clock::duration limit = std::chrono::seconds(10));

 private:
  static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);
  static void OnSubscribe(mosquitto* client, void* self, int mid, int count, const int* granted);

  mosquitto* client_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  bool subscribed_ = false;
};

// The retained message on `topic` as a subscriber arriving now gets it, or
// nothing when the broker holds none (it waits `quiet` for it).
std::optional<std::string> RetainedOn(
    int port, const std::string& topic,
    std::chrono::steady_clock::duration quiet = std::chrono::milliseconds(500));

}  // namespace scrivlet::test_support
