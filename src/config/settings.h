#pragma once
// The settings file: where it is, what it holds and how its values read.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/capture_setup.h"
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

// Both platforms' rules, for whatever must speak of both (the settings
// files and pages made from the table of keys); the program itself reads by
// PlatformSettingsRules().
inline constexpr SettingsRules kLinuxSettingsRules{"output.txt", true, true};
inline constexpr SettingsRules kWindowsSettingsRules{"C:\\output.txt", false, false};

// The rules of the platform this program was built for.
const SettingsRules& PlatformSettingsRules();

// Section General as read. Fields carry the keys' names; the capture keys
// are in `capture`, as capture takes them. The main form keeps some under
// names of its own (COMPort/COMSpeed are its ComPort/ComSpeed, LogTimeStamps
// its TimeStampInterval, LogFile/OutputFile its LogFileName/OutputFileName).
// The defaults are in the table of keys (config/setting_keys.cpp).
struct Settings {
  std::int32_t COMPort = 0;
  std::int32_t COMSpeed = 0;
  std::string COMDevice;   // empty: the platform's default naming
  bool Reconnect = false;  // reopen a port whose device went away, once it is back
  // Where the reading is in a line: one capture group; empty: the first
  // number (see capture/reading.h).
  std::string ValuePattern;
  CaptureSetup capture;

  bool operator==(const Settings&) const = default;
};

// Reads every key of section General, as its row in the table of keys says.
// Missing or malformed values give their defaults without a word; the file
// is never written.
Settings LoadSettings(ProfileReader& profile, const SettingsRules& rules);

// The value rules of the text keys that are no plain text, for the table of
// keys: `fallback` where the text breaks them.
// "CR", "LF" or "Any", in any letter case.
LineEnd ParseLineEnd(std::string_view text, LineEnd fallback);
// "none", "daily", "hourly", or a size: a whole number of bytes, or of
// kibibytes, mebibytes or gibibytes with K, M or G after it, from 1 KiB to
// what 64 bits hold. Letter case is ignored. The kind and size only; `keep`
// is left as it stands in `fallback`.
LogSplit ParseLogSplit(std::string_view text, LogSplit fallback);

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
