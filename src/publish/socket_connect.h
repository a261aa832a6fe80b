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
  // For kFailed: why (errno, or Winsock's code), or 0 when the socket no
  // longer tells: a write made at once (TLS sends its first message while
  // the connect is under way) took the reason.
  int error = 0;
};

// Waits up to `timeout_ms` for the connect of `socket` (as libmosquitto
// gives it) to come through or fail.
ConnectProgress AwaitConnect(int socket, int timeout_ms);

}  // namespace scrivlet
