/*
 * Tells whether a desktop display can be reached by connecting to its local Unix socket.
 * DesktopReachable tries WAYLAND_DISPLAY first and falls back to DISPLAY. Each probe opens one
 * socket, which is closed again when it returns.
 */
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/unique_fd_posix.h"
#include "shell/display_probe.h"

namespace scrivlet {
namespace {

bool Connects(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  // A name that would fill sun_path is refused. The abstract form needs one more byte for its
  // leading zero.
  if (path.size() + offset >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // An abstract name counts its leading zero but no terminator. A path counts its terminating
  // zero: "/tmp/x" gives the header plus 7.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                  path.size() + (abstract ? 0 : 1));
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

// ":0", ":0.0" and "unix:0" are local; "host:0" and "localhost:10" (ssh
// forwarding) are reached over TCP, which only the toolkit can try.
bool XDisplayReachable(const std::string& display) {
  std::string number;
  if (display.rfind(':', 0) == 0) {
    number = display.substr(1);
  } else if (display.rfind("unix:", 0) == 0) {
    number = display.substr(5);
  } else {
    return true;
  }
  // ":1.0" keeps "1", so the abstract "/tmp/.X11-unix/X1" is tried first, then the file of that
  // name.
  number = number.substr(0, number.find('.'));
  const std::string socket = "/tmp/.X11-unix/X" + number;
  return Connects(socket, true) || Connects(socket, false);
}

bool WaylandReachable(const std::string& name) {
  // An empty name never gets here, which front() requires. A relative name lives under
  // XDG_RUNTIME_DIR, and without that variable it cannot be reached.
  if (name.front() == '/') return Connects(name, false);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && Connects(std::string(runtime) + "/" + name, false);
}

}  // namespace

bool DesktopReachable() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && wayland[0] != '\0' && WaylandReachable(wayland)) return true;
  const char* x = std::getenv("DISPLAY");
  return x != nullptr && x[0] != '\0' && XDisplayReachable(x);
}

}  // namespace scrivlet
