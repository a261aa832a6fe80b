#pragma once
// What the program hands a publisher of readings, whatever carries them on.
// The MQTT one (mqtt_publisher.h) is the only kind; on Linux it comes from a
// module loaded only when the settings name a broker, so that a program
// that publishes nothing maps no network library.

#include <string>
#include <string_view>

namespace scrivlet {

class ReadingPublisher {
 public:
  virtual ~ReadingPublisher() = default;
  // The newest cleaned line; never blocks.
  virtual void Latest(std::string_view line) = 0;
  // Every line, in order, where the settings ask for it; never blocks.
  virtual void Line(std::string_view line) = 0;
  // The serial port went away (true) or is back (false).
  virtual void PortAway(bool away) = 0;
  // For --status and the tray: what the publisher is doing.
  virtual std::string State() const = 0;
};

}  // namespace scrivlet
