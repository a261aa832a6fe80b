#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "shell/termination_signals.h"

namespace scrivlet {
namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t kReopenSlot = std::size(kTerminationSignals);  // SIGUSR1's saved action

int g_write_fd = -1;

extern "C" void OnTerminationSignal(int signal_number) {
  const int saved = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] const ssize_t ignored = ::write(g_write_fd, &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(DescriptorLoop& loop, std::function<void()> on_signal,
                                       std::function<void()> on_reopen)
    : on_signal_(std::move(on_signal)), on_reopen_(std::move(on_reopen)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_.Reset(fds[0]);
  write_end_.Reset(fds[1]);
  g_write_fd = write_end_.get();
  watch_ = loop.WatchReadable(read_end_.get(), [this] {
    char bytes[16];
    bool reopen = false;
    bool end = false;
    for (ssize_t n; (n = ::read(read_end_.get(), bytes, sizeof bytes)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) (bytes[i] == SIGUSR1 ? reopen : end) = true;
    }
    // A rotation asked for just before the end still gets its reopen first.
    if (reopen && on_reopen_) on_reopen_();
    if (end && on_signal_) on_signal_();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    struct sigaction& previous = saved_[i];
    ::sigaction(kTerminationSignals[i], nullptr, &previous);
    // Started with a signal ignored (nohup, a service manager's choice), the
    // program keeps it ignored: closing the terminal must not end a capture
    // that was asked to survive it.
    if (previous.sa_handler == SIG_IGN) continue;
    ::sigaction(kTerminationSignals[i], &action, nullptr);
  }
  if (on_reopen_) ::sigaction(SIGUSR1, &action, &saved_[kReopenSlot]);
  // A reader of ours going away must not kill the capture, and a file-size
  // limit is a write error for the log to handle, not the end of the program.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

TerminationSignals::~TerminationSignals() {
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    ::sigaction(kTerminationSignals[i], &saved_[i], nullptr);
  }
  // A rotation asked for while the program ends must not end it with a
  // signal in place of its exit code: SIGUSR1 stays ignored until the
  // process is gone (a service manager reads that code).
  if (on_reopen_) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGUSR1, saved_[kReopenSlot].sa_handler == SIG_DFL ? &ignore : &saved_[kReopenSlot],
                nullptr);
  }
  watch_.reset();
  g_write_fd = -1;
}

}  // namespace scrivlet
