// Linux naming: without a template the numbering of the built-in ports, where
// port 1 is the first device; with one, whatever the user's COMDevice names.

#include "serial/serial_link.h"
#include "serial/serial_text.h"

namespace scrivlet {

std::string PlatformDevicePath(const TVaComm& comm) {
  if (!comm.DevicePathTemplate.empty())
    return ExpandPortNumber(comm.DevicePathTemplate, comm.PortNum);
  if (comm.PortNum <= 0) return std::string();
  return "/dev/ttyS" + std::to_string(comm.PortNum - 1);
}

}  // namespace scrivlet
