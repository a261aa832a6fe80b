#pragma once
// Publishes the newest reading to an MQTT broker, beside the two files and
// never in their way: every call returns at once, and the broker is served
// by threads of the publisher's own.
//
// Topics, under the settings' Topic:
//   <Topic>/latest  the newest line, retained; newest wins like the
//                   latest-line file, and it is published again after every
//                   reconnection, so a broker that restarted has it again
//   <Topic>/lines   every line, in order (Lines=1), from a bounded queue
//   <Topic>/status  retained: "online", "port away" while the port is lost,
//                   "offline" at the end or, as the last will, when the
//                   connection drops or the program vanishes

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/mqtt_settings.h"
#include "publish/reading_publisher.h"

namespace scrivlet {

class MqttPublisher final : public ReadingPublisher {
 public:
  // One sentence for the user per event worth hearing: a broker that cannot
  // be reached, refuses or fails TLS (once per outage), its recovery, lines
  // dropped. Called on the publisher's own thread, or on the constructor's
  // caller for a setting that cannot work; never with the password.
  using Reporter = std::function<void(const std::string&)>;
  // Given the text State() gives each time it changes, for a tray tip that
  // shows only what it was last given. Called on the publisher's thread.
  using StateListener = std::function<void(const std::string&)>;

  // The most lines waiting for the broker, counting each line's bytes and a
  // small overhead of its own; beyond it the oldest are dropped.
  static constexpr std::size_t kLineQueueBytes = 1024 * 1024;
  // The most lines in flight (handed to the broker, not yet acknowledged).
  static constexpr std::size_t kLinesInFlight = 16;
  // How long the end may take to publish what is due and "offline".
  static constexpr int kGoodbyeMilliseconds = 2000;

  // Starts connecting to `settings.Broker` in the background and returns at
  // once; capture starts whether the broker is there or not. With Broker
  // empty, or with a setting that cannot work (a PasswordFile others may
  // read, a CAFile that cannot be read; said once), nothing is published.
  MqttPublisher(const MqttSettings& settings, Reporter report, StateListener on_state = nullptr);
  // Publishes the newest reading if one is still due and "offline" as the
  // status, disconnects (so no last will follows) and ends its threads, in
  // at most kGoodbyeMilliseconds and a little more; lines still waiting are
  // not published (their count is said).
  ~MqttPublisher() override;
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // The newest cleaned line. Never blocks; a line not yet published is
  // replaced by a newer one, so a burst costs at most one publication in
  // flight and one waiting.
  void Latest(std::string_view line) override;
  // Every line, in order, when Lines=1 (otherwise nothing). Never blocks;
  // when the broker does not keep up the oldest waiting lines are dropped,
  // counted and said.
  void Line(std::string_view line) override;
  // The serial port went away (true) or is back (false).
  void PortAway(bool away) override;

  // For the tray tip and --status: "not publishing" (no Broker),
  // "connecting to host:port", "connected to host:port", "cannot reach
  // host:port (reason)", "refused by host:port (reason)", "TLS with
  // host:port failed (reason)", "not publishing (reason)". From any thread.
  std::string State() const override;

 private:
  class Session;
  std::unique_ptr<Session> session_;
  std::string off_reason_;  // why there is no session, when there is none
};

}  // namespace scrivlet
