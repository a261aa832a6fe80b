/*
 * Takes the program's title and its directory from the executable path. Both functions split the
 * path at its last "/", "\" or ":".
 */
#include "shell/application_title.h"

#include "base/ascii.h"

namespace scrivlet {

std::string ApplicationTitle(std::string_view executable_path) {
  const auto slash = executable_path.find_last_of("/\\:");
  std::string_view name =
      slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
  // Without a "." the find gives npos and the whole name stays. For example, "C:\Tools\SCRIV.EXE"
  // becomes "SCRIV", then "Scriv".
  name = name.substr(0, name.find('.'));
  std::string title(name);
  for (std::size_t i = 1; i < title.size(); ++i) {
    title[i] = AsciiLower(title[i]);
  }
  return title;
}

std::string DirectoryOf(std::string_view executable_path) {
  const auto slash = executable_path.find_last_of("/\\:");
  if (slash == std::string_view::npos) return std::string();
  return std::string(executable_path.substr(0, slash + 1));
}

}  // namespace scrivlet
