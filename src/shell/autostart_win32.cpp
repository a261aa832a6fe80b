#include "shell/autostart.h"

namespace scrivlet {

// Windows users start programs at login through their Startup folder; the
// menu keeps its four items there.
std::optional<AutostartFile> UserAutostart(const std::string& /*executable_path*/,
                                           const std::string& /*config_path*/) {
  return std::nullopt;
}

}  // namespace scrivlet
