#pragma once
// The serial port component: configured before the open, opened once, and
// from then on raising OnRxChar on the main thread for every arrival. A
// device that goes away is closed at once, reported once and, unless told
// otherwise, reopened by itself when it is back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "loop/main_loop.h"
#include "serial/serial_error.h"

namespace scrivlet {

class DeviceReturnWait;
class SerialLink;
struct SerialLinkRequest;

class TVaComm {
 public:
  // An arrival: `Chunk` is everything the port read for it, handed straight
  // over; what the handler does not keep is gone. It stays valid until the
  // handler returns or closes the port, whichever comes first.
  using TVaCommRxCharEvent = std::function<void(TVaComm& Sender, std::string_view Chunk)>;
  using TVaCommNotifyEvent = std::function<void(TVaComm& Sender)>;
  using TVaCommReasonEvent = std::function<void(TVaComm& Sender, const std::string& Reason)>;

  explicit TVaComm(MainLoop& loop);
  ~TVaComm();  // closes the port when still open
  TVaComm(const TVaComm&) = delete;
  TVaComm& operator=(const TVaComm&) = delete;

  std::int32_t UserBaudrate = 19200;
  std::int32_t PortNum = 0;
  // The port's name, a template whose "%d" takes PortNum. Windows opens it.
  std::string DeviceName = "COM%d";
  // Linux only: the device's path, a template from the settings' COMDevice;
  // empty for the numbering of the built-in ports.
  std::string DeviceTemplate;
  TVaCommRxCharEvent OnRxChar;
  // Whether a port whose device went away is reopened when it is back.
  bool Reconnect = true;
  // The device went away while open; it is closed already. Once per loss.
  TVaCommReasonEvent OnPortLost;
  // The lost device is open again, with the same settings as before.
  TVaCommNotifyEvent OnPortBack;
  // The lost device is back but another program holds it; the port opens
  // once it is free. At most once per loss.
  TVaCommReasonEvent OnPortBusy;
  // An open, at start or on the device's return, went on past something
  // the user should hear of (an exclusive mode a killed program left on the
  // device). Raised after the open, the port open; or, after a loss, the
  // device cannot be waited for and is not reopened.
  TVaCommReasonEvent OnPortNotice;

  // Opens the device with every line setting in effect and starts arrival
  // delivery; throws SerialError and leaves the port closed on any failure.
  void OpenPort();
  // Delivers what the device holds, then stops delivery and releases the
  // device; nothing when not open. Once it has returned OnRxChar is never
  // raised again, and a lost device is no longer waited for. The port is
  // closed whatever it returns; a failure is that of the last read, whose
  // bytes are lost.
  Status ClosePort();
  // Open and delivering; false while a lost device is waited for.
  bool Active() const;
  // The device went away and has not been reopened (nor the port closed).
  bool Lost() const { return lost_; }
  // The device path the next OpenPort uses, as this platform names it from
  // the settings above; empty when they name no device. Defined in the
  // platform's device_path file.
  std::string DevicePath() const;

 private:
  // The platform's link reports arrivals through Deliver, and nothing else may.
  friend class SerialLink;
  void Deliver(std::string_view bytes);
  // The link's device has gone. The link is destroyed here.
  void PortLost(const std::string& reason);
  // One attempt at reopening a lost device; true when it is open again.
  bool TryReopen();

  MainLoop& loop_;
  std::unique_ptr<SerialLink> link_;
  // What the last OpenPort opened, for reopening the same device.
  std::unique_ptr<SerialLinkRequest> request_;
  std::unique_ptr<DeviceReturnWait> return_;
  bool lost_ = false;
  bool busy_reported_ = false;
  // Tells a delivery whether the link it started with is still the open one
  // when its handler returns (the handler may close and reopen the port).
  std::uint64_t opens_ = 0;
  bool closing_ = false;
};

}  // namespace scrivlet
