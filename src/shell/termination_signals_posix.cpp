/*
 * Turns SIGTERM, SIGINT and SIGHUP into one call of `on_signal` on the loop through a pipe: the
 * handler writes a byte to the pipe, and the watch on its read end drains it and calls back. The
 * destructor sets the three signals to their default action and closes both ends.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "shell/termination_signals.h"

namespace scrivlet {
namespace {

int g_write_fd = -1;

extern "C" void OnTerminationSignal(int signal_number) {
  // `write` may change errno under the interrupted code, so it is put back.
  const int saved = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] const ssize_t ignored = ::write(g_write_fd, &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(EventLoop& loop, std::function<void()> on_signal)
    : on_signal_(std::move(on_signal)) {
  int fds[2];
  // Without a pipe, no handler is installed and the signals keep their previous action.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  g_write_fd = fds[1];
  watch_ = AsDescriptorLoop(loop).WatchReadable(read_fd_, [this] {
    char bytes[16];
    // The read end is nonblocking, so this stops once it is empty; several signals in a burst give
    // one call.
    while (::read(read_fd_, bytes, sizeof bytes) > 0) {
    }
    if (on_signal_) on_signal_();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
  // A reader of ours going away must not kill the capture.
  ::signal(SIGPIPE, SIG_IGN);
}

TerminationSignals::~TerminationSignals() {
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
  watch_.reset();
  if (g_write_fd >= 0) ::close(g_write_fd);
  g_write_fd = -1;
  if (read_fd_ >= 0) ::close(read_fd_);
}

}  // namespace scrivlet
