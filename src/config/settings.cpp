/*
 * Parses the text keys that are not plain text, puts file names in the platform's form and reads
 * section General. LoadSettings walks the table with only the General target set, so each row
 * overwrites its default-constructed field.
 */
#include "config/settings.h"

#include <algorithm>
#include <limits>

#include "base/ascii.h"
#include "config/setting_keys.h"
#include "config/windows_path.h"

namespace scrivlet {

std::string PlatformPath(std::string value, const SettingsRules& rules) {
  // A Windows absolute path stays as written, for the start to name it.
  if (rules.backslash_is_separator && !IsWindowsAbsolutePath(value)) {
    // Under rules that take backslash as a separator, "logs\a.log" becomes "logs/a.log", while
    // "C:\x.log" is left alone.
    std::replace(value.begin(), value.end(), '\\', '/');
  }
  return value;
}

LineEnd ParseLineEnd(std::string_view text, LineEnd fallback) {
  const std::string value = AsciiLower(text);
  if (value == "cr") return LineEnd::kCR;
  if (value == "lf") return LineEnd::kLF;
  if (value == "any") return LineEnd::kAny;
  return fallback;
}

LogSplit ParseLogSplit(std::string_view text, LogSplit fallback) {
  std::string value = AsciiLower(text);
  // Starting from fallback keeps its keep, along with its kind and size wherever the text is
  // rejected.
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
    // At most 12 digits, so number stays below 10^12; digits turns false at the first non-digit,
    // and "k" alone leaves nothing and fails.
    bool digits = !value.empty() && value.size() <= 12;
    for (const char ch : value) {
      if (ch < '0' || ch > '9') digits = false;
      if (digits) number = number * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    // A size beyond what 64 bits hold is as invalid as one that is no
    // number: it must not wrap round to a small one.
    const bool fits = number <= std::numeric_limits<std::uint64_t>::max() / unit;
    // "100m" gives 100 × 2^20 = 104857600; "1000" is under 1024 and is rejected; "999999999999g"
    // does not fit in 64 bits and is rejected.
    if (digits && fits && number * unit >= 1024) {
      split.kind = LogSplit::Kind::kSize;
      split.size = number * unit;
    }
  }
  return split;
}

Settings LoadSettings(ProfileReader& profile, const SettingsRules& rules) {
  Settings settings;
  // Only general is set, since General rows write nothing else; notes stays null.
  SettingsBeingRead into{.rules = rules, .general = &settings};
  ReadSection(profile, kSettingsSection, into);
  return settings;
}

std::string SettingsFilePath(std::string_view app_dir) {
  // No separator is added: "/opt/scrivlet/" gives "/opt/scrivlet/Scrivlet.ini".
  std::string path(app_dir);
  path.append(kSettingsFileName);
  return path;
}

}  // namespace scrivlet
