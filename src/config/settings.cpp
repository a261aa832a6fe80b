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

// "CR", "LF" or "Any", in any letter case; anything else gives `fallback`.
LineEnd ReadLineEnd(ProfileReader& profile, LineEnd fallback) {
  std::string value = profile.ReadString(kSettingsSection, "LineEnd", "");
  for (auto& ch : value) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  if (value == "CR") return LineEnd::kCR;
  if (value == "LF") return LineEnd::kLF;
  if (value == "ANY") return LineEnd::kAny;
  return fallback;
}

}  // namespace

Settings LoadSettings(ProfileReader& profile, const SettingsRules& rules) {
  // Every key falls back to what a fresh Settings holds.
  Settings s;
  s.COMPort = ReadInteger(profile, "COMPort", s.COMPort);
  s.COMSpeed = ReadInteger(profile, "COMSpeed", s.COMSpeed);
  s.LogData = ReadInteger(profile, "LogData", s.LogData ? 1 : 0) != 0;
  s.LogFile = ReadPath(profile, "LogFile", s.LogFile, rules);
  s.LogTimeStamps = ReadInteger(profile, "LogTimeStamps", s.LogTimeStamps);
  s.OutputFile = ReadPath(profile, "OutputFile", rules.default_output_file, rules);
  s.Reconnect = ReadInteger(profile, "Reconnect", s.Reconnect ? 1 : 0) != 0;
  s.LineEnd = ReadLineEnd(profile, s.LineEnd);
  if (rules.reads_device_key)
    s.COMDevice = profile.ReadString(kSettingsSection, "COMDevice", s.COMDevice);
  return s;
}

std::string SettingsFilePath(std::string_view app_dir) {
  std::string path(app_dir);
  path.append(kSettingsFileName);
  return path;
}

}  // namespace scrivlet
