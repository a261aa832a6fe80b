/*
 * Builds this user's XDG autostart entry from the XDG_CONFIG_HOME and HOME variables. There is
 * none when neither variable gives an absolute folder.
 */
#include <cstdlib>

#include "shell/autostart.h"

namespace scrivlet {

std::optional<AutostartFile> UserAutostart(const std::string& executable_path,
                                           const std::string& config_path) {
  const std::string directory =
      AutostartDirectory(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (directory.empty()) return std::nullopt;
  return AutostartFile(directory, AutostartFileName(config_path),
                       AutostartEntry(executable_path, config_path));
}

}  // namespace scrivlet
