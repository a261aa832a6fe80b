#include <winsock2.h>

#include "publish/socket_connect.h"

namespace scrivlet {

// Winsock's select keeps a failed connect's reason for SO_ERROR, whatever
// was written meanwhile: the errno of the start is not needed.
ConnectProgress AwaitConnect(int socket, int timeout_ms, int /*started_errno*/) {
  using State = ConnectProgress::State;
  if (socket < 0) return {State::kConnected, 0};
  const auto handle = static_cast<SOCKET>(socket);
  // Winsock tells a failed connect in the exception set, not the write set.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(handle, &writable);
  FD_SET(handle, &failed);
  timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int ready = ::select(0, nullptr, &writable, &failed, &wait);
  if (ready == SOCKET_ERROR) return {State::kFailed, ::WSAGetLastError()};
  if (ready == 0) return {};
  if (!FD_ISSET(handle, &failed)) return {State::kConnected, 0};
  int error = 0;
  int size = sizeof error;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    error = ::WSAGetLastError();
  }
  return {State::kFailed, error};
}

}  // namespace scrivlet
