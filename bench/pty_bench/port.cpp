/*
 * Sets up the pseudo-terminal each reader gets and writes into it. Port opens a write-only
 * descriptor on the slave for the line settings and makes the master non-blocking. Feed then
 * pushes bytes into the master. When the port is full it waits both for room in the master and on
 * the reader's pidfd, so a reader that exits, or stalls for kStallLimit, ends the run with
 * BenchError.
 */
#include "pty_bench/port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace scrivlet::pty_bench {

using std::chrono::milliseconds;
using test_support::ChildProcess;

termios RawLine() {
  termios t{};
  cfmakeraw(&t);
  // CLOCAL ignores the modem control lines and CREAD enables receiving; clearing CRTSCTS, CSTOPB
  // and PARENB gives no hardware flow control, one stop bit and no parity.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  return t;
}

std::string DescribeLine(const termios& t) {
  // BOTHER of <asm/termbits.h>, which clashes with <termios.h>: the rate was
  // set through termios2, which this view of the line cannot show.
  constexpr speed_t kRateSetElsewhere = 0010000;
  const speed_t speed = cfgetispeed(&t);
  const std::string rate = speed == kRateSetElsewhere ? "custom" : std::to_string(speed);
  char text[160];
  std::snprintf(text, sizeof text, "iflag=%#o oflag=%#o cflag=%#o lflag=%#o VMIN=%u VTIME=%u",
                static_cast<unsigned>(t.c_iflag), static_cast<unsigned>(t.c_oflag),
                static_cast<unsigned>(t.c_cflag & ~static_cast<tcflag_t>(CBAUD | CBAUDEX)),
                static_cast<unsigned>(t.c_lflag), static_cast<unsigned>(t.c_cc[VMIN]),
                static_cast<unsigned>(t.c_cc[VTIME]));
  return std::string(text) + " speed=" + rate;
}

// O_NOCTTY keeps the slave from becoming the bench's controlling terminal.
Port::Port() : slave_(::open(pty_.slave_path().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) {
  if (!slave_) throw BenchError(Errno("open " + pty_.slave_path()));
  // Non-blocking so that a reader that stops is noticed instead of hanging us.
  const int flags = ::fcntl(pty_.master(), F_GETFL);
  ::fcntl(pty_.master(), F_SETFL, flags | O_NONBLOCK);
}

void Port::SetLine(const termios& t) {
  if (::tcsetattr(slave_.get(), TCSANOW, &t) != 0) throw BenchError(Errno("tcsetattr"));
}

termios Port::Line() const {
  termios t{};
  if (::tcgetattr(slave_.get(), &t) != 0) throw BenchError(Errno("tcgetattr"));
  return t;
}

double WriterCost::SelfCpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Feed(const Port& port, std::string_view bytes, ChildProcess& reader, WriterCost* cost) {
  WriterCost ignored;
  // Callers that pass no cost still count into a local that is then dropped.
  WriterCost& c = cost != nullptr ? *cost : ignored;
  while (!bytes.empty()) {
    const ssize_t n = ::write(port.master(), bytes.data(), bytes.size());
    ++c.writes;
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) throw BenchError(Errno("write to the pseudo-terminal"));
    // Reaching here means EAGAIN or a write of zero bytes: the port is full.
    ++c.full;
    pollfd fds[2] = {{port.master(), POLLOUT, 0}, {reader.pidfd(), POLLIN, 0}};
    const int ready =
        ::poll(fds, 2, static_cast<int>(std::chrono::milliseconds(kStallLimit).count()));
    if (ready < 0 && errno != EINTR) throw BenchError(Errno("poll"));
    // The reader's pidfd is checked before the timeout, so a reader that exits during the wait is
    // reported as ended, not as stalled; Wait(0) collects its status for Ending.
    if (fds[1].revents != 0) {
      reader.Wait(milliseconds(0));
      throw BenchError(reader.name() + " ended while being written to (" + reader.Ending() + ")");
    }
    // A poll interrupted by a signal skips both checks and loops back to try the write again.
    if (ready == 0) throw BenchError(reader.name() + " took no bytes for 10 s");
  }
}

}  // namespace scrivlet::pty_bench
