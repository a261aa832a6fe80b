#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "publish/socket_connect.h"

namespace scrivlet {
namespace {

bool ConnectFailure(int error) {
  return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
         error == ETIMEDOUT || error == ECONNRESET;
}

}  // namespace

ConnectProgress AwaitConnect(int socket, int timeout_ms, int started_errno) {
  using State = ConnectProgress::State;
  if (socket < 0) return {State::kConnected, 0};
  pollfd entry{socket, POLLOUT, 0};
  const int ready = ::poll(&entry, 1, timeout_ms);
  if (ready < 0 && errno != EINTR) return {State::kFailed, errno};
  if (ready <= 0) return {};
  // Taken from the socket here, before libmosquitto's next write.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) return {State::kFailed, error};
  // Hung up without a peer: the connect failed, and a write took its reason.
  sockaddr_storage peer{};
  socklen_t peer_size = sizeof peer;
  if ((entry.revents & (POLLHUP | POLLERR)) != 0 &&
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 &&
      errno == ENOTCONN) {
    return {State::kFailed, ConnectFailure(started_errno) ? started_errno : 0};
  }
  return {State::kConnected, 0};
}

}  // namespace scrivlet
