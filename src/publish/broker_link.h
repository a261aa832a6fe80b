#pragma once
// The connection to the MQTT broker: one client of libmosquitto, served by a
// network thread of its own that connects, keeps the connection alive and
// reconnects with back-off, whatever went wrong. It decides nothing about
// what is published; it says what happens through one callback.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "config/mqtt_settings.h"

struct mosquitto;

namespace scrivlet {

// Why there is no connection, by what the user can do about it.
enum class LinkFailure {
  kNetwork,  // the broker cannot be reached or the connection broke
  kRefused,  // the broker answered and said no (user name, password, identifier)
  kTls,      // the TLS handshake failed (certificates)
};

struct LinkEvent {
  enum class Kind {
    kConnected,      // the broker took the connection
    kConnectFailed,  // an attempt came to nothing; the next follows after a pause
    kLost,           // a connection the broker had taken is gone; reconnecting
    kSteady,         // the connection has lasted kSteadyConnection: no flapping
    kPublished,      // message `mid` is through: acknowledged, or (QoS 0) sent
  };
  Kind kind;
  int mid = 0;
  LinkFailure failure = LinkFailure::kNetwork;
  std::string reason;  // for failures: a short clause, e.g. "Connection refused"
  // For kLost: the connection broke before it had lasted kSteadyConnection
  // (a broker that takes a connection and drops it again, as it does for
  // another client with the same identifier).
  bool brief = false;
};

// What became of a message handed to Publish.
struct PublishOutcome {
  enum class Kind {
    kSent,     // on its way: a kPublished event with its mid follows
    kHeld,     // no connection; libmosquitto keeps it (QoS 1 and 2) and sends
               // it after reconnecting, and a kPublished event follows then
    kDropped,  // not taken: no connection at QoS 0, or `error` says why
  };
  Kind kind;
  int mid = 0;
  std::string error;
};

class BrokerLink {
 public:
  // A connection that lasts this long is steady: only after that does a
  // drop reconnect at once and forget the back-off. One that breaks sooner
  // keeps the pause growing up to its longest (30 s), so a broker that takes
  // connections and drops them again gets a few attempts a minute, not a
  // storm. Longer than the longest pause: two clients taking one
  // identifier from each other both keep their pauses long.
  static constexpr std::chrono::seconds kSteadyConnection{60};

  using EventSink = std::function<void(const LinkEvent&)>;

  // A client set up from `settings` (Broker must be set) and `password`
  // (empty: none); nothing connects before Start. Fails, with a sentence for
  // the user, when the settings cannot work (a CAFile that cannot be read).
  static Result<std::unique_ptr<BrokerLink>> Make(const MqttSettings& settings,
                                                  const std::string& password, EventSink sink);
  // Stops (see Stop) and frees the client.
  ~BrokerLink();
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  // Starts the network thread; the first attempt to connect is made there at
  // once. Events come on that thread, one at a time. Fails when the system
  // gives no thread.
  Status Start();

  // From any thread; never waits for the network.
  PublishOutcome Publish(const std::string& topic, std::string_view payload, int qos, bool retain);

  // Sends DISCONNECT, so the broker drops the last will, and ends the
  // network thread once it is written or `limit` has passed; no reconnect
  // follows. Returns when the thread has ended (a name lookup under way is
  // waited for).
  void Stop(std::chrono::milliseconds limit);

 private:
  BrokerLink(const MqttSettings& settings, EventSink sink);
  Status SetUp(const std::string& password);
  void Run();
  // One attempt: true when a connection is under way.
  bool Attempt();
  // Says why the connection or the attempt came to nothing (`reason`, or
  // what `rc` and the errno mean) and sets the pause before the next.
  void Failed(int rc, int saved_errno, const std::string& reason);
  // Waits until `until` or Stop; false on Stop.
  bool Pause(std::chrono::steady_clock::time_point until);
  bool Stopping();

  static void OnConnect(mosquitto* client, void* self, int rc);
  static void OnDisconnect(mosquitto* client, void* self, int rc);
  static void OnPublish(mosquitto* client, void* self, int mid);
  static void OnLog(mosquitto* client, void* self, int level, const char* text);

  const MqttSettings settings_;
  const EventSink sink_;
  mosquitto* client_ = nullptr;

  // The network thread's own.
  bool tcp_connected_ = false;  // the socket's connect is through
  int connect_errno_ = 0;       // errno as the connect was started
  bool established_ = false;    // CONNACK taken on this connection
  bool steady_ = false;         // and it has lasted kSteadyConnection
  std::chrono::steady_clock::time_point established_at_;
  std::optional<std::string> refusal_;   // what CONNACK said when it refused
  std::optional<int> disconnect_errno_;  // errno as the connection broke
  std::chrono::steady_clock::duration pause_{};
  std::chrono::steady_clock::time_point attempt_started_;

  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::string last_error_log_;  // libmosquitto's last error line (OpenSSL's reason)
  std::chrono::steady_clock::time_point stop_deadline_;
  std::thread thread_;
};

}  // namespace scrivlet
