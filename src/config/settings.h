#pragma once
// The settings file: where it is, what it holds and how its values read.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/line_end.h"
#include "base/log_split.h"
#include "config/profile_reader.h"

namespace scrivlet {

inline constexpr std::string_view kSettingsFileName = "Scrivlet.ini";
inline constexpr std::string_view kSettingsSection = "General";

// What differs between the platforms' readings of the same file.
struct SettingsRules {
  std::string_view default_output_file;
  bool backslash_is_separator;  // turn "\" into "/" in file names
  bool reads_device_key;        // COMDevice names the serial device
};

// The rules of the platform this program was built for.
const SettingsRules& PlatformSettingsRules();

// The defaults of a missing key. Fields carry the keys' names; the main form
// keeps three under names of its own: COMPort/COMSpeed are its
// ComPort/ComSpeed, and LogTimeStamps (milliseconds between timestamp
// headers) is its TimeStampInterval.
struct Settings {
  std::int32_t COMPort = 1;
  std::int32_t COMSpeed = 19200;
  bool LogData = true;
  std::string LogFile = "Scrivlet.log";
  std::int32_t LogTimeStamps = 0;
  std::string OutputFile;  // the platform's default: SettingsRules::default_output_file
  std::string COMDevice;   // empty: the platform's default naming
  bool Reconnect = true;   // reopen a port whose device went away, once it is back
  scrivlet::LineEnd LineEnd = scrivlet::LineEnd::kCR;  // "CR", "LF" or "Any": what ends a line
  // LogSplit ("none", "daily", "hourly" or a size such as "100M") and LogKeep
  // (how many parts are kept; 0: all), read into one value.
  scrivlet::LogSplit LogSplit{};
};

// Reads every key from section General. Missing or malformed values give
// their defaults without a word; the file is never written.
Settings LoadSettings(ProfileReader& profile, const SettingsRules& rules);

// A file name read from the settings file, in the platform's form: on Linux
// "\" becomes "/" unless the name is a Windows absolute path, which stays as
// written for whoever uses it to say so.
std::string PlatformPath(std::string value, const SettingsRules& rules);

// AppDir followed by the settings file's name: the settings file when none
// is named on the command line.
std::string SettingsFilePath(std::string_view app_dir);

// `path` from the settings file as an absolute path: a relative one names a
// file under `folder` (the settings file's folder, ending in a separator).
// Resolved once at start, so that no file or device depends on the process's
// current directory. Empty stays empty.
std::string ResolvePath(std::string_view folder, std::string_view path);

}  // namespace scrivlet
