// Linux naming: without a template the numbering of the built-in ports, where
// port 1 is the first device; with one, whatever the user's COMDevice names.

#include "serial/serial_link.h"
#include "serial/serial_text.h"

namespace scrivlet {

std::string PlatformDevicePath(const std::string& path_template, std::int32_t port) {
  if (!path_template.empty()) return ExpandPortNumber(path_template, port);
  if (port <= 0) return std::string();
  return "/dev/ttyS" + std::to_string(port - 1);
}

}  // namespace scrivlet
