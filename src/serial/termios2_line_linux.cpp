#include "serial/termios2_line_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "base/unique_fd_posix.h"

namespace scrivlet {

Status SetRawLine(int fd, std::uint32_t baud) {
  struct termios2 line {};
  if (::ioctl(fd, TCGETS2, &line) != 0) return SystemError(errno);
  // Every byte value reaches the reader as sent: no translation, no
  // stripping, no marking, no flow-control characters taken out, no echo.
  line.c_iflag = 0;
  line.c_oflag = 0;
  line.c_lflag = 0;
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS |
                                         CBAUD | (CBAUD << IBSHIFT));
  line.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  line.c_ispeed = baud;
  line.c_ospeed = baud;
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  if (::ioctl(fd, TCSETS2, &line) != 0) return SystemError(errno);

  // Drivers round or clamp a speed they cannot make instead of failing;
  // only the read-back tells.
  struct termios2 taken {};
  if (::ioctl(fd, TCGETS2, &taken) != 0) return SystemError(errno);
  const bool input_follows = taken.c_ispeed == 0 || taken.c_ispeed == baud;
  if (taken.c_ospeed != baud || !input_follows) return SystemError(EINVAL);
  return {};
}

Status DiscardInput(int fd) {
  if (::ioctl(fd, TCFLSH, TCIFLUSH) != 0) return SystemError(errno);
  return {};
}

}  // namespace scrivlet
