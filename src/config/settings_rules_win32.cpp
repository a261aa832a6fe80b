#include "config/settings.h"

namespace scrivlet {

// Drive letters name files, the default latest-line file among them.
const SettingsRules& PlatformSettingsRules() { return kWindowsSettingsRules; }

namespace {

bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool SameDrive(char a, char b) { return (a | 0x20) == (b | 0x20); }

}  // namespace

// As the system would resolve the path with `folder` as the current
// directory: "\\server\share" and "C:\x" stand; "\x" is on the folder's
// drive; "C:x" is under the folder when it is on drive C.
std::string ResolvePath(std::string_view folder, std::string_view path) {
  if (path.empty()) return std::string();
  if (IsSeparator(path[0])) {
    if (path.size() >= 2 && IsSeparator(path[1])) return std::string(path);
    return HasDrive(folder) ? std::string(folder.substr(0, 2)).append(path) : std::string(path);
  }
  if (HasDrive(path)) {
    if (path.size() >= 3 && IsSeparator(path[2])) return std::string(path);
    if (HasDrive(folder) && SameDrive(path[0], folder[0])) {
      return std::string(folder).append(path.substr(2));
    }
    return std::string(path);
  }
  return std::string(folder).append(path);
}

}  // namespace scrivlet
