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
  return PlatformPath(profile.ReadString(kSettingsSection, key, fallback), rules);
}

}  // namespace

std::string PlatformPath(std::string value, const SettingsRules& rules) {
  // A Windows absolute path stays as written, for the start to name it.
  if (rules.backslash_is_separator && !IsWindowsAbsolutePath(value)) {
    std::replace(value.begin(), value.end(), '\\', '/');
  }
  return value;
}

namespace {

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

// "none", "daily", "hourly", or a size: a whole number of bytes, or of
// kibibytes, mebibytes or gibibytes with K, M or G after it (at least 1 KiB).
// Letter case is ignored; anything else gives `fallback`.
LogSplit ReadLogSplit(ProfileReader& profile, LogSplit fallback) {
  std::string value = profile.ReadString(kSettingsSection, "LogSplit", "");
  for (auto& ch : value) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  LogSplit split = fallback;
  if (value == "none") {
    split.kind = LogSplit::Kind::kNone;
  } else if (value == "daily") {
    split.kind = LogSplit::Kind::kDaily;
  } else if (value == "hourly") {
    split.kind = LogSplit::Kind::kHourly;
  } else if (!value.empty()) {
    std::uint64_t unit = 1;
    switch (value.back()) {
      case 'k':
        unit = 1ull << 10;
        break;
      case 'm':
        unit = 1ull << 20;
        break;
      case 'g':
        unit = 1ull << 30;
        break;
      default:
        break;
    }
    if (unit != 1) value.pop_back();
    std::uint64_t number = 0;
    bool digits = !value.empty() && value.size() <= 12;
    for (const char ch : value) {
      if (ch < '0' || ch > '9') digits = false;
      if (digits) number = number * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (digits && number * unit >= 1024) {
      split.kind = LogSplit::Kind::kSize;
      split.size = number * unit;
    }
  }
  split.keep = ReadInteger(profile, "LogKeep", fallback.keep);
  return split;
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
  s.LogSplit = ReadLogSplit(profile, s.LogSplit);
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
