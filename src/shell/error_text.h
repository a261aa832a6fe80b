#pragma once

#include <string>
#include <string_view>

namespace scrivlet {

// The text of the error box for a failure that escaped a handler: its
// message with a full stop added when the last character sorts after ".".
std::string ErrorBoxText(std::string_view message);

}  // namespace scrivlet
