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

// The same for a tty that refused us by its exclusive mode (TIOCEXCL): who
// has it open, or that no program does and the mode was left behind by one
// that ended without releasing it (killed, say), which a pseudo-terminal
// keeps until its other end closes. `own_fd` is this process's descriptor
// of the device, if it has one; any other of its descriptors counts as
// another holder.
std::string DiagnoseExclusiveMode(const std::string& path, int own_fd = -1);

// Whether the exclusive mode of the tty at `path` is left over: no process
// has it open besides `own_fd` of this one and the program at its other end
// (which holds a pseudo-terminal's master side, and mostly the device with
// it), and every process could be looked into. Then a program that ended
// without releasing it set the mode, and `notice` says so for the user.
bool ExclusiveModeLeftBehind(const std::string& path, int own_fd, std::string& notice);

}  // namespace scrivlet
