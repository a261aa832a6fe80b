#include "shell/autostart.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/stable_hash.h"

namespace scrivlet {
namespace {

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

std::string AutostartDirectory(const char* xdg_config_home, const char* home) {
  if (IsAbsolute(xdg_config_home)) return std::string(xdg_config_home) + "/autostart";
  if (IsAbsolute(home)) return std::string(home) + "/.config/autostart";
  return std::string();
}

std::string AutostartFileName(std::string_view config_path) {
  if (config_path.empty()) return "scrivlet.desktop";
  // The settings file's name tells a person which entry is which; the hash of
  // the whole path keeps two "port.ini" in different folders apart.
  std::string_view base = config_path.substr(config_path.find_last_of('/') + 1);
  base = base.substr(0, base.find('.'));
  std::string name = "scrivlet-";
  for (const char c : base) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    name += plain ? c : '_';
  }
  char hash[16];
  std::snprintf(hash, sizeof hash, "-%08x", static_cast<unsigned>(StableHash32(config_path)));
  return name + hash + ".desktop";
}

std::string ExecArgument(std::string_view argument) {
  // The launcher splits at blanks and leaves quoted arguments whole; inside
  // quotes only these four need a backslash. A "%" would be a field code.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  const bool needs_quotes =
      argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) quoted += '"';
  for (const char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  // The Exec value is a string: its own escapes come on top.
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string AutostartEntry(std::string_view executable_path, std::string_view config_path) {
  std::string exec = ExecArgument(executable_path);
  if (!config_path.empty()) exec += " --config " + ExecArgument(config_path);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Scrivlet\n"
         "Comment=Captures a serial port to a log file\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartFile::Enabled() const {
  std::error_code error;
  return std::filesystem::exists(path_, error);
}

Status AutostartFile::Enable() const {
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  if (error)
    return Error{"cannot make " + directory_ + " (" + error.message() + ")", error.value()};
  // Written beside it and renamed, so that a session starting meanwhile never
  // reads half an entry.
  const std::string part = path_ + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << content_;
    out.close();
    if (!out) {
      std::filesystem::remove(part, error);
      return Error{"cannot write " + path_};
    }
  }
  std::filesystem::rename(part, path_, error);
  if (error) {
    Error failed{"cannot write " + path_ + " (" + error.message() + ")", error.value()};
    std::filesystem::remove(part, error);
    return failed;
  }
  return {};
}

Status AutostartFile::Disable() const {
  std::error_code error;
  std::filesystem::remove(path_, error);
  if (error) return Error{"cannot remove " + path_ + " (" + error.message() + ")", error.value()};
  return {};
}

}  // namespace scrivlet
