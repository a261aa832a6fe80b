/*
 * Wraps a libmosquitto client whose network thread calls OnMessage and OnSubscribe. Those
 * callbacks append to messages_ or set subscribed_ under mutex_ and wake changed_. The constructor
 * blocks on changed_ until the SUBACK arrives, so a test publishes only after the subscription is
 * in place. Readers copy or scan messages_ under the same mutex, and the waits rescan only what
 * arrived since their last look. RetainedOn builds a fresh subscriber so it gets the broker's
 * retained message as a newcomer would.
 */
#include "support/mqtt_subscriber.h"

#include <mosquitto.h>

#include <stdexcept>

namespace scrivlet::test_support {
namespace {

// mosquitto_lib_init runs once per process, however many subscribers are made and from however
// many threads.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

MqttSubscriber::MqttSubscriber(int port, const std::string& filter, const std::string& username,
                               const std::string& password) {
  InitLibrary();
  // `this` becomes the userdata that both static callbacks cast back; a null id with a clean
  // session lets the library choose a client id.
  client_ = mosquitto_new(nullptr, true, this);
  if (client_ == nullptr) throw std::runtime_error("mosquitto_new failed");
  mosquitto_message_callback_set(client_, &MqttSubscriber::OnMessage);
  mosquitto_subscribe_callback_set(client_, &MqttSubscriber::OnSubscribe);
  if (!username.empty()) mosquitto_username_pw_set(client_, username.c_str(), password.c_str());
  int rc = mosquitto_connect(client_, "127.0.0.1", port, 60);
  // Each step runs only if the one before succeeded, so rc ends up holding the first failure.
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_subscribe(client_, nullptr, filter.c_str(), 1);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_start(client_);
  // No loop thread was started on this path, so the client is destroyed directly.
  if (rc != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(client_);
    throw std::runtime_error(std::string("subscriber: ") + mosquitto_strerror(rc));
  }
  std::unique_lock lock(mutex_);
  // The predicate covers a SUBACK that came before the wait began and any spurious wakeup; the
  // limit is 10 seconds.
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return subscribed_; })) {
    // The lock is released first because loop_stop joins the loop thread, whose callbacks take
    // mutex_.
    lock.unlock();
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
    throw std::runtime_error("subscriber: no SUBACK from the broker");
  }
}

MqttSubscriber::~MqttSubscriber() {
  // The loop ends by itself after DISCONNECT; forcing it would cancel the
  // thread, which winpthreads does by hijacking it, and that crashes.
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
}

void MqttSubscriber::OnMessage(mosquitto* /*client*/, void* self, const mosquitto_message* m) {
  // self is the pointer handed to mosquitto_new.
  auto& subscriber = *static_cast<MqttSubscriber*>(self);
  // The payload is copied by its length, so it may hold NUL bytes; arrived records when the
  // callback ran.
  Message message{
      m->topic,
      std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
      m->retain, std::chrono::steady_clock::now()};
  {
    std::lock_guard lock(subscriber.mutex_);
    subscriber.messages_.push_back(std::move(message));
  }
  // Notified after the lock is dropped, so woken waiters do not block on it at once.
  subscriber.changed_.notify_all();
}

void MqttSubscriber::OnSubscribe(mosquitto* /*client*/, void* self, int /*mid*/, int /*count*/,
                                 const int* /*granted*/) {
  auto& subscriber = *static_cast<MqttSubscriber*>(self);
  {
    std::lock_guard lock(subscriber.mutex_);
    // Any SUBACK sets the flag; the granted QoS is not looked at.
    subscriber.subscribed_ = true;
  }
  subscriber.changed_.notify_all();
}

std::vector<MqttSubscriber::Message> MqttSubscriber::Messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> MqttSubscriber::Payloads(const std::string& topic) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Message& m : messages_) {
    if (m.topic == topic) out.push_back(m.payload);
  }
  return out;
}

std::optional<MqttSubscriber::Message> MqttSubscriber::WaitFor(
    const std::string& topic, const std::function<bool(const Message&)>& match,
    std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mutex_);
  std::optional<Message> found;
  std::size_t next = 0;  // each message is looked at once, however many arrive
  // The predicate runs before the first sleep and after each wake, and next carries over between
  // runs. match runs with mutex_ held, so it must not call this subscriber's other methods.
  changed_.wait_for(lock, limit, [&] {
    for (; next < messages_.size(); ++next) {
      const Message& m = messages_[next];
      if (m.topic == topic && match(m)) {
        found = m;
        return true;
      }
    }
    return false;
  });
  // Stays empty when the limit passes without a match.
  return found;
}

std::optional<MqttSubscriber::Message> MqttSubscriber::WaitFor(
    const std::string& topic, const std::string& payload,
    std::chrono::steady_clock::duration limit) {
  return WaitFor(
      topic, [&](const Message& m) { return m.payload == payload; }, limit);
}

bool MqttSubscriber::WaitForCount(const std::string& topic, std::size_t count,
                                  std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mutex_);
  std::size_t next = 0;
  std::size_t seen = 0;
  return changed_.wait_for(lock, limit, [&] {
    // seen accumulates across wakes. For example, with count 3: two messages on the topic give
    // seen 2 and the wait goes on; one more gives next 2→3, seen 3, true.
    for (; next < messages_.size(); ++next) seen += messages_[next].topic == topic ? 1 : 0;
    return seen >= count;
  });
}

std::optional<std::string> RetainedOn(int port, const std::string& topic,
                                      std::chrono::steady_clock::duration quiet) {
  // The topic itself is the filter. A broker flags a retained message it sends to a new subscriber
  // as retained, so the match skips live publishes that arrive in the meantime.
  MqttSubscriber late(port, topic);
  const auto m = late.WaitFor(
      topic, [](const MqttSubscriber::Message& x) { return x.retained; }, quiet);
  if (!m) return std::nullopt;
  return m->payload;
}

}  // namespace scrivlet::test_support
