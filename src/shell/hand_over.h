#pragma once

#include <string>
#include <vector>

namespace scrivlet {

// What a second copy passes to the running one: each parameter followed by a
// space, starting after the last parameter that names a program (contains
// ".EXE" in any letter case). Empty means nothing is sent.
std::string HandOverText(const std::vector<std::string>& parameters);

}  // namespace scrivlet
