#pragma once
// The platform's capture log file: how it is opened, guarded and written.
// SystemFileSystem's OpenLog hands over to this.

#include <string>

#include "capture/file_system.h"

namespace scrivlet {

OpenedLog OpenLogFile(const std::string& name);

}  // namespace scrivlet
