#pragma once

#include <string>
#include <string_view>

namespace scrivlet {

// The latest line as other programs read it: every LF removed, every other
// character below 32 turned into a space, everything else kept byte for byte.
// Writes into `out`, reusing its storage.
void CleanLine(std::string_view line, std::string& out);

}  // namespace scrivlet
