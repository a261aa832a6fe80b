#pragma once

#include <string_view>

namespace scrivlet {

// True for a path that only Windows reads as absolute: a drive letter, a
// colon and a separator ("C:\data\out.txt", "c:/log.txt"), or a UNC path that
// starts with two backslashes ("\\server\share\log.txt", "\\?\C:\x").
// Copied into a Linux settings file such a path would name a strange file
// under AppDir rather than the one the user looks at.
bool IsWindowsAbsolutePath(std::string_view path);

}  // namespace scrivlet
