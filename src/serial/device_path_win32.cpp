// Windows naming: the component's DeviceName template ("COM%d" or
// "\\.\COM%d") with the port number in place, opened in the device namespace.

#include "serial/serial_text.h"
#include "serial/va_comm.h"

namespace scrivlet {

std::string TVaComm::DevicePath() const { return FillTemplate(DeviceName, PortNum); }

}  // namespace scrivlet
