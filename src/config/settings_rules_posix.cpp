#include "config/settings.h"

namespace scrivlet {

// Drive letters mean nothing here: the latest-line file defaults to one
// beside the executable, like the log, and "\" in names is a separator so
// that a settings file written for Windows keeps working.
const SettingsRules& PlatformSettingsRules() { return kLinuxSettingsRules; }

std::string ResolvePath(std::string_view folder, std::string_view path) {
  if (path.empty() || path.front() == '/') return std::string(path);
  std::string resolved(folder);
  return resolved.append(path);
}

}  // namespace scrivlet
