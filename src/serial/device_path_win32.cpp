// Windows naming: the component's DeviceName template ("COM%d" or
// "\\.\COM%d") with the port number in place, opened in the device namespace.

#include "serial/serial_link.h"
#include "serial/serial_text.h"

namespace scrivlet {

std::string PlatformDevicePath(const TVaComm& comm) {
  return ExpandPortNumber(comm.DeviceName, comm.PortNum);
}

}  // namespace scrivlet
