/*
 * Tells whether a path is absolute to Windows: a leading double backslash, or a drive letter,
 * colon and separator.
 */
#include "config/windows_path.h"

namespace scrivlet {

bool IsWindowsAbsolutePath(std::string_view path) {
  if (path.starts_with("\\\\")) return true;
  // Anything shorter, "C:" included, cannot hold a drive letter, colon and separator, so it is not
  // absolute.
  if (path.size() < 3) return false;
  const char drive = path[0];
  const bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  return letter && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

}  // namespace scrivlet
