#pragma once

#include <string>
#include <string_view>

namespace scrivlet {

// The name the program goes by: the executable's file name without its
// directory, cut at its first ".", every character after the first in lower
// case. Caption of the boxes and the key of the single-copy guard.
std::string ApplicationTitle(std::string_view executable_path);

// The executable's directory with its trailing separator: everything up to
// and including the last "/", "\" or ":".
std::string DirectoryOf(std::string_view executable_path);

}  // namespace scrivlet
