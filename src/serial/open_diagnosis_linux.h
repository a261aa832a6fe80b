#pragma once
// What a user can do about a device that will not open, read from the system
// where it can tell: the text that follows the system's reason, beginning
// with "; ", or empty when there is nothing to add.

#include <string>
#include <string_view>

namespace scrivlet {

// `err` is the errno of the failed open of `path`. `dev` is the device
// directory in which /dev/ttyUSB<n>, /dev/ttyACM<n> and serial/by-id are
// looked for.
std::string DiagnoseOpenFailure(const std::string& path, int err, std::string_view dev = "/dev");

}  // namespace scrivlet
