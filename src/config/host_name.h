#pragma once

#include <string>

namespace scrivlet {

// This machine's name, for the default MQTT topic and client identifier;
// "localhost" when the system gives none.
std::string LocalHostName();

}  // namespace scrivlet
