#pragma once
// The platform's half of TVaComm: the open device, its line settings and the
// way arrivals reach the main thread. TVaComm keeps the part every platform
// shares: naming, the handler call and what a handler may do meanwhile.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "serial/va_comm.h"

namespace scrivlet {

struct SerialLinkRequest {
  std::string path;       // empty: the port number names no device
  std::string port_name;  // the user's name for the port, for messages without a path
  std::int32_t baud = 0;
};

class SerialLink {
 public:
  virtual ~SerialLink() = default;

  // Off while a handler runs, so that a loop nested in it cannot deliver
  // again; on afterwards. Once the device is gone delivery stays off.
  virtual void SetDeliveryEnabled(bool enabled) = 0;

  // Stops delivery before the device is released: whatever the device
  // already holds is read and delivered first, here, while the port is
  // still open. Delivery stops however that last read goes; its failure is
  // returned, as what the device held is lost with it.
  virtual Status StopDelivery() { return {}; }

  // What the user should hear of an open that went on all the same (an
  // exclusive mode that a killed program left on the device, say); empty
  // when there is nothing to say.
  virtual std::string OpenNotice() const { return {}; }

 protected:
  // Hands bytes read from the device to the component, on the main thread.
  // The handler may close the port and so destroy the caller's link: the
  // caller touches nothing of itself after this returns.
  static void Deliver(TVaComm& comm, std::string_view bytes) { comm.Deliver(bytes); }
  // Tells the component, on the main thread and outside any delivery, that
  // the device has gone. This destroys the link: the caller touches nothing
  // of itself after it returns.
  static void Lose(TVaComm& comm, const std::string& reason) { comm.PortLost(reason); }
};

// Opens the device with every line setting in effect and delivery enabled on
// `loop`. Throws SerialError, with nothing left open, on any failure.
std::unique_ptr<SerialLink> OpenSerialLink(MainLoop& loop, TVaComm& owner,
                                           const SerialLinkRequest& request);

}  // namespace scrivlet
