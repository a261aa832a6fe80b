#pragma once
// "Start at login" on desktops that follow the XDG autostart convention: one
// entry per user and per settings file in the user's own autostart folder,
// never a system-wide one, since two users' copies would fight over one port.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace scrivlet {

// `$XDG_CONFIG_HOME/autostart`, or `$HOME/.config/autostart` when that is
// unset, empty or relative (the convention ignores relative ones). Empty when
// neither gives a folder.
std::string AutostartDirectory(const char* xdg_config_home, const char* home);

// The entry's file name: "scrivlet.desktop" for the settings file beside the
// executable; with --config, one per settings file, so that each copy has
// its own switch.
std::string AutostartFileName(std::string_view config_path);

// One argument of an Exec line, quoted where the launcher would split or
// expand it, and escaped for the file's string value.
std::string ExecArgument(std::string_view argument);

// The whole entry: the executable, and `--config <path>` when one was given.
std::string AutostartEntry(std::string_view executable_path, std::string_view config_path);

// The entry file itself.
class AutostartFile {
 public:
  AutostartFile(std::string directory, std::string file_name, std::string content)
      : directory_(std::move(directory)),
        path_(directory_ + "/" + file_name),
        content_(std::move(content)) {}

  const std::string& path() const { return path_; }
  bool Enabled() const;
  // Writes or removes the entry; a failure names the file and the reason.
  Status Enable() const;
  Status Disable() const;

 private:
  std::string directory_;
  std::string path_;
  std::string content_;
};

// This copy's entry where the desktop starts programs at login this way
// (Linux); nothing where it does not, and the menu has no such item.
// `config_path` is empty unless --config named the settings file.
std::optional<AutostartFile> UserAutostart(const std::string& executable_path,
                                           const std::string& config_path);

}  // namespace scrivlet
