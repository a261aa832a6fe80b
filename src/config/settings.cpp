#include "config/settings.h"

#include <algorithm>

#include "config/ini_integer.h"
#include "config/windows_path.h"

namespace scrivlet {
namespace {

std::int32_t ReadInteger(ProfileReader& profile, std::string_view key, std::int32_t fallback) {
  return ParseIniInteger(profile.ReadString(kSettingsSection, key, "")).value_or(fallback);
}

std::string ReadPath(ProfileReader& profile, std::string_view key, std::string_view fallback,
                     const SettingsRules& rules) {
  std::string value = profile.ReadString(kSettingsSection, key, fallback);
  // A Windows absolute path stays as written, for the start to name it.
  if (rules.backslash_is_separator && !IsWindowsAbsolutePath(value)) {
    std::replace(value.begin(), value.end(), '\\', '/');
  }
  return value;
}

}  // namespace

Settings LoadSettings(ProfileReader& profile, const SettingsRules& rules) {
  Settings s;
  s.COMPort = ReadInteger(profile, "COMPort", 1);
  s.COMSpeed = ReadInteger(profile, "COMSpeed", 19200);
  s.LogData = ReadInteger(profile, "LogData", 1) != 0;
  s.LogFile = ReadPath(profile, "LogFile", "Scrivlet.log", rules);
  s.LogTimeStamps = ReadInteger(profile, "LogTimeStamps", 0);
  s.OutputFile = ReadPath(profile, "OutputFile", rules.default_output_file, rules);
  s.Reconnect = ReadInteger(profile, "Reconnect", 1) != 0;
  if (rules.reads_device_key) s.COMDevice = profile.ReadString(kSettingsSection, "COMDevice", "");
  return s;
}

std::string SettingsFilePath(std::string_view app_dir) {
  std::string path(app_dir);
  path.append(kSettingsFileName);
  return path;
}

}  // namespace scrivlet
