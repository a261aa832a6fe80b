// Linux naming: without a template the numbering of the built-in ports, where
// port 1 is the first device; with one, whatever the user's COMDevice names.

#include "serial/serial_text.h"
#include "serial/va_comm.h"

namespace scrivlet {

std::string TVaComm::DevicePath() const {
  if (!DeviceTemplate.empty()) return FillTemplate(DeviceTemplate, PortNum);
  if (PortNum <= 0) return std::string();
  return "/dev/ttyS" + std::to_string(PortNum - 1);
}

}  // namespace scrivlet
