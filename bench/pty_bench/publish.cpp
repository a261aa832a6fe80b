/*
 * Measures what publishing to an MQTT broker costs the program, against a private mosquitto broker
 * that the whole part shares. For each run the same stream goes through the program three times:
 * publishing off, newest reading only, and every line too. After each publishing run the check is
 * that the broker retains the stream's last line under <topic>/latest. A final installation then
 * gets paced lines while a subscriber times each one, from the CR on the port until it arrives.
 * Problems go into Failures; a missing module or a broker that cannot start makes the part report
 * itself skipped instead.
 */
#include "pty_bench/publish.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "pty_bench/port.h"
#include "pty_bench/readers.h"
#include "pty_bench/stream.h"
#include "support/files.h"
#include "support/mosquitto_broker_posix.h"
#include "support/mqtt_subscriber.h"

namespace scrivlet::pty_bench {
namespace {

using test_support::MosquittoBroker;
using test_support::MqttSubscriber;
using test_support::RetainedOn;

std::string PublishSettings(int port, const std::string& topic, bool every_line) {
  return "[MQTT]\nBroker=127.0.0.1:" + std::to_string(port) + "\nTopic=" + topic + "\n" +
         (every_line ? "Lines=1\n" : "");
}

// A run with publishing on must leave the stream's last line as the
// retained newest reading: the program publishes what is due before it ends.
void CheckRetained(int port, const std::string& topic, const std::string& stream,
                   Failures& failures) {
  // Waits up to 2 s for a retained message; an empty result means none came.
  const auto retained = RetainedOn(port, topic + "/latest", std::chrono::seconds(2));
  const std::string expected = ExpectedLatestLine(stream);
  if (!retained) {
    failures.Add("no newest reading retained on " + topic + "/latest after the run");
  } else if (*retained != expected) {
    // Only the sizes are reported, not the line itself.
    failures.Add("the reading retained on " + topic + "/latest is not the stream's last line (" +
                 std::to_string(retained->size()) + " bytes, " + std::to_string(expected.size()) +
                 " expected)");
  }
}

LatencyFigures SubscriberLatency(const Options& o, const MosquittoBroker& broker,
                                 Failures& failures) {
  const std::string topic = "bench/latency";
  // Subscribed before the program starts, so it is already listening when the program first
  // publishes.
  MqttSubscriber subscriber(broker.port(), topic + "/#");
  Port port;
  port.SetLine(RawLine());
  // Newest reading only (every_line false), so each line shows up as a new message on
  // <topic>/latest.
  Installation inst(o, "publat", port.slave_path(), PublishSettings(broker.port(), topic, false));
  auto program = inst.Start();
  // Timing starts once the program is connected, not while it connects.
  if (!subscriber.WaitFor(topic + "/status", "online")) {
    throw BenchError("the program did not come online at the broker within 10 s; its messages: " +
                     test_support::Slurp(inst.stderr_path()));
  }
  // The callback gets a line's index and deadline and waits only until that deadline for the
  // line's text on <topic>/latest. It returns the message's arrival time, or nothing if the line
  // did not come in time.
  auto figures = PacedLines(
      o, port, *program,
      [&](int i, SteadyClock::time_point deadline) -> std::optional<SteadyClock::time_point> {
        const auto message =
            subscriber.WaitFor(topic + "/latest", LineText(i), deadline - SteadyClock::now());
        if (!message) return std::nullopt;
        return message->arrived;
      });
  // Stopped and checked even when lines were missed, so a bad exit is reported alongside them.
  inst.Stop(*program);
  if (!program->ExitedWith(0)) {
    failures.Add("scrivlet ended with " + program->Ending() + " after SIGTERM (publish latency)");
  }
  if (figures.missed > 0) {
    failures.Add(std::to_string(figures.missed) + " lines never reached the subscriber within 1 s");
  }
  return figures;
}

}  // namespace

PublishFigures MeasurePublishing(const Options& o, Failures& failures) {
  PublishFigures f;
  std::printf("\n== publishing to a mosquitto of its own: %" PRIu64
              " bytes, %d runs each with publishing off, on, on with every line ==\n",
              o.stream_bytes, o.runs);
  // A reason here also keeps the broker from being started below.
  if (o.publisher_module.empty()) {
    f.skipped = "no publisher module (--module)";
  }
  std::unique_ptr<MosquittoBroker> broker;
  if (f.skipped.empty()) {
    // A broker that cannot start throws; its message becomes the skip reason, so the part is
    // skipped rather than failing the bench.
    try {
      broker = std::make_unique<MosquittoBroker>();
    } catch (const std::exception& e) {
      f.skipped = e.what();
    }
  }
  if (!f.skipped.empty()) {
    std::printf("  skipped: %s\n", f.skipped.c_str());
    return f;
  }
  // Made once and fed unchanged to every run and every mode, so the three modes move the same
  // bytes.
  const std::string stream = MakeStream(o.stream_bytes);
  termios line = RawLine();
  for (int run = 0; run < o.runs; ++run) {
    // Each run and mode gets its own topic. Otherwise a message retained by an earlier run, which
    // holds the same last line, could pass the check for a run that published nothing.
    const std::string latest_topic = "bench/latest" + std::to_string(run);
    const std::string lines_topic = "bench/lines" + std::to_string(run);
    f.off.push_back(ScrivletThroughput(o, stream, line, failures));
    f.latest.push_back(ScrivletThroughput(o, stream, line, failures,
                                          PublishSettings(broker->port(), latest_topic, false)));
    CheckRetained(broker->port(), latest_topic, stream, failures);
    f.lines.push_back(ScrivletThroughput(o, stream, line, failures,
                                         PublishSettings(broker->port(), lines_topic, true)));
    CheckRetained(broker->port(), lines_topic, stream, failures);
    // Printed only after all three modes of the run have finished, so the three lines come out
    // together.
    PrintRun(run + 1, "off", f.off.back());
    PrintRun(run + 1, "latest", f.latest.back());
    PrintRun(run + 1, "+lines", f.lines.back());
  }
  std::printf("  latency: %d lines (after %d warm-up lines), one every %d us, QoS 1\n", o.lines,
              o.warmup_lines, o.interval_us);
  // Latency is measured once, after all throughput runs, on the same broker.
  f.to_subscriber = SubscriberLatency(o, *broker, failures);
  const auto& v = f.to_subscriber.micros;
  // Percentile at 1.0 is the largest sample, printed as max.
  std::printf(
      "  CR to subscriber: lines %zu missed %d  median %.1f  p90 %.1f  p99 %.1f  max %.1f us\n",
      v.size(), f.to_subscriber.missed, Percentile(v, 0.5), Percentile(v, 0.9), Percentile(v, 0.99),
      Percentile(v, 1.0));
  return f;
}

}  // namespace scrivlet::pty_bench
