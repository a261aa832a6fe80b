#pragma once
// How the connect of a non-blocking socket stands: libmosquitto starts it,
// and the broker link learns its outcome before anything more is written.

namespace scrivlet {

struct ConnectProgress {
  enum class State {
    kPending,    // still under way
    kConnected,  // through (or the socket is gone: the loop says why)
    kFailed,     // no connection was made
  };
  State state = State::kPending;
  // For kFailed: why (errno, or Winsock's code), or 0 when nothing tells.
  int error = 0;
};

// Waits up to `timeout_ms` for the connect of `socket` (as libmosquitto
// gives it) to come through or fail. `started_errno` is errno as the connect
// was started: with TLS the first message is written at once, and a
// refusal as fast as that (a closed port on this host) leaves its reason
// only there, the socket's own taken by that write.
ConnectProgress AwaitConnect(int socket, int timeout_ms, int started_errno);

}  // namespace scrivlet
