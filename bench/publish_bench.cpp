// What publishing to an MQTT broker costs, against a real mosquitto on
// 127.0.0.1 started here: the time the capture side spends handing a line
// over, the CPU time of the whole process per line, and the time from
// handing a line over to a subscriber having it (median and p99). Prints
// figures; it checks nothing.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "publish/mqtt_publisher.h"
#include "support/mosquitto_broker_posix.h"
#include "support/mqtt_subscriber.h"
#include "support/wait_for.h"

namespace scrivlet {
namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

MqttSettings Settings(int port, const std::string& name, int qos, bool lines) {
  MqttSettings s;
  s.Broker = "127.0.0.1:" + std::to_string(port);
  s.BrokerHost = "127.0.0.1";
  s.BrokerPort = static_cast<std::uint16_t>(port);
  s.Topic = "bench/" + name;
  s.ClientId = "scrivlet-bench-" + name;
  s.QoS = qos;
  s.Lines = lines;
  return s;
}

bool Connected(const MqttPublisher& publisher) {
  return test_support::WaitFor([&] { return publisher.State().starts_with("connected to"); });
}

std::string Reading(int i) {
  // An NMEA-like line of 72 bytes.
  char text[80];
  std::snprintf(text, sizeof text,
                "$GPGGA,%06d.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", i % 1000000);
  return text;
}

// A burst of lines as fast as the caller can hand them, small enough for the
// lines' queue: the caller's time per call, how soon all are through, and
// the process's CPU per line.
void Stream(int port, int qos, bool lines) {
  const std::string name = std::string(lines ? "lines" : "latest") + "-qos" + std::to_string(qos);
  const MqttSettings settings = Settings(port, name, qos, lines);
  const std::string topic = settings.Topic + (lines ? "/lines" : "/latest");
  test_support::MqttSubscriber watcher(port, topic);
  MqttPublisher publisher(
      settings, [](const std::string& text) { std::printf("  (said: %s)\n", text.c_str()); });
  if (!Connected(publisher)) {
    std::printf("  no connection: %s\n", publisher.State().c_str());
    return;
  }
  constexpr int kLines = 5000;
  std::vector<std::string> texts;
  for (int i = 0; i < kLines; ++i) texts.push_back(Reading(i));

  const double process_before = CpuSeconds(RUSAGE_SELF);
  const double caller_before = CpuSeconds(RUSAGE_THREAD);
  const auto start = Clock::now();
  for (const std::string& text : texts) {
    if (lines) publisher.Line(text);
    publisher.Latest(text);
  }
  const auto handed = Clock::now();
  const double caller = CpuSeconds(RUSAGE_THREAD) - caller_before;
  const bool through =
      lines ? watcher.WaitForCount(topic, kLines, std::chrono::seconds(20))
            : watcher.WaitFor(topic, texts.back(), std::chrono::seconds(20)).has_value();
  const auto done = Clock::now();
  // The subscriber's own thread counts in the process's CPU; it does what
  // any subscriber does and is left in as a fair share of the broker side.
  const double process = CpuSeconds(RUSAGE_SELF) - process_before;
  const double hand_us = std::chrono::duration<double, std::micro>(handed - start).count() / kLines;
  const double all_ms = std::chrono::duration<double, std::milli>(done - start).count();
  std::printf(
      "  %-14s handing over %.2f us/line (caller CPU %.2f us/line); all through in %.0f ms%s "
      "(%.0f lines/s); process CPU %.1f us/line; %zu publications seen\n",
      name.c_str(), hand_us, caller * 1e6 / kLines, all_ms, through ? "" : " (NOT all)",
      kLines / all_ms * 1000, process * 1e6 / kLines, watcher.Payloads(topic).size());
}

// Lines one at a time, each after the one before has arrived: the time
// from the hand-over to the subscriber's callback.
void Latency(int port, int qos, bool lines) {
  const std::string name =
      std::string(lines ? "lines" : "latest") + "-latency-qos" + std::to_string(qos);
  const MqttSettings settings = Settings(port, name, qos, lines);
  const std::string topic = settings.Topic + (lines ? "/lines" : "/latest");
  test_support::MqttSubscriber watcher(port, topic);
  MqttPublisher publisher(settings, nullptr);
  if (!Connected(publisher)) return;
  constexpr int kSamples = 1000;
  std::vector<double> micros;
  for (int i = 0; i < kSamples; ++i) {
    const std::string text = Reading(i);
    const auto handed = Clock::now();
    if (lines) {
      publisher.Line(text);
    } else {
      publisher.Latest(text);
    }
    const auto got = watcher.WaitFor(topic, text, std::chrono::seconds(5));
    if (!got) continue;
    micros.push_back(std::chrono::duration<double, std::micro>(got->arrived - handed).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  std::printf("  %-22s hand-over to subscriber: median %.0f us, p99 %.0f us (%zu samples)\n",
              name.c_str(), micros[micros.size() / 2], micros[micros.size() * 99 / 100],
              micros.size());
}

// Two instances with one ClientId: the broker drops each when the other
// connects. Connections the broker saw in a minute, and the sentences each
// publisher said.
void SharedClientId() {
  test_support::MosquittoBroker broker;
  const MqttSettings settings = Settings(broker.port(), "shared-id", 1, false);
  std::atomic<int> said_one{0};
  std::atomic<int> said_two{0};
  std::atomic<int> states{0};
  const auto start = Clock::now();
  {
    MqttPublisher one(
        settings, [&](const std::string&) { ++said_one; }, [&](const std::string&) { ++states; });
    MqttPublisher two(settings, [&](const std::string&) { ++said_two; });
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
  const std::string log = broker.Log();
  std::size_t connections = 0;
  for (auto at = log.find("New client connected"); at != std::string::npos;
       at = log.find("New client connected", at + 1)) {
    ++connections;
  }
  std::printf("  %.0f connections per minute, sentences %d and %d, state changes %d\n",
              static_cast<double>(connections) / minutes, said_one.load(), said_two.load(),
              states.load());
}

}  // namespace
}  // namespace scrivlet

int main() {
  using namespace scrivlet;
  test_support::MosquittoBroker broker;
  std::printf("MQTT publisher against mosquitto on 127.0.0.1:%d\n", broker.port());
  std::printf("bursts (5000 NMEA-like lines of 72 bytes, handed as fast as possible):\n");
  for (const int qos : {0, 1}) {
    Stream(broker.port(), qos, /*lines=*/false);
    Stream(broker.port(), qos, /*lines=*/true);
  }
  std::printf("latency (one line at a time, 2 ms apart):\n");
  for (const int qos : {0, 1}) {
    Latency(broker.port(), qos, /*lines=*/false);
    Latency(broker.port(), qos, /*lines=*/true);
  }
  std::printf("two instances with one ClientId, for a minute:\n");
  SharedClientId();
  return 0;
}
