#pragma once
// The serial port component: configured before the open, opened once, and
// from then on raising OnRxChar on the main thread for every arrival.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serial/serial_error.h"

namespace scrivlet {

class EventLoop;
class SerialLink;

class TVaComm {
 public:
  using TVaCommRxCharEvent = std::function<void(TVaComm& Sender, std::int32_t Count)>;

  explicit TVaComm(EventLoop& loop);
  ~TVaComm();  // closes the port when still open
  TVaComm(const TVaComm&) = delete;
  TVaComm& operator=(const TVaComm&) = delete;

  std::int32_t UserBaudrate = 19200;
  std::int32_t PortNum = 0;
  std::string DeviceName = "COM%d";  // template: "%d" takes PortNum
  // Linux only: the device path template from the settings' COMDevice.
  // Windows opens DeviceName with PortNum in place of its "%d".
  std::string DevicePathTemplate;
  TVaCommRxCharEvent OnRxChar;

  // Opens the device with every line setting in effect and starts arrival
  // delivery; throws SerialError and leaves the port closed on any failure.
  void OpenPort();
  // Delivers what the device holds, then stops delivery and releases the
  // device; nothing when not open. Once it has returned OnRxChar is never
  // raised again.
  void ClosePort();
  bool Active() const;
  // Everything waiting in the receive queue, taken out of it; empty when
  // nothing waits or the port is closed. Throws SerialError on failure.
  std::string ReadWaitingText();
  // The device path the next OpenPort uses.
  std::string DevicePath() const;

 private:
  // The platform's link reports arrivals through Deliver, and nothing else may.
  friend class SerialLink;
  void Deliver(std::int32_t count);

  EventLoop& loop_;
  std::unique_ptr<SerialLink> link_;
  // Tells a delivery whether the link it started with is still the open one
  // when its handler returns (the handler may close and reopen the port).
  std::uint64_t opens_ = 0;
  bool closing_ = false;
};

}  // namespace scrivlet
