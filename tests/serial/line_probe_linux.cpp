/*
 * Reads a tty's line settings with the TCGETS2 ioctl and turns its flag words and control
 * characters into a LineState of speeds and plain yes/no fields.
 */
#include "line_probe_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace scrivlet::test_support {

LineState ReadLineState(int fd) {
  struct termios2 line {};
  if (::ioctl(fd, TCGETS2, &line) != 0) {
    throw std::runtime_error(std::string("TCGETS2: ") + std::strerror(errno));
  }
  LineState state;
  state.input_speed = line.c_ispeed;
  state.output_speed = line.c_ospeed;
  state.eight_data_bits = (line.c_cflag & CSIZE) == CS8;
  state.parity = (line.c_cflag & PARENB) != 0;
  state.two_stop_bits = (line.c_cflag & CSTOPB) != 0;
  state.hardware_flow_control = (line.c_cflag & CRTSCTS) != 0;
  state.software_flow_control = (line.c_iflag & (IXON | IXOFF | IXANY)) != 0;
  // The field is true only when CREAD and CLOCAL are both set; either one alone gives false.
  state.receiver_on_ignoring_modem_lines = (line.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL);
  state.read_minimum = line.c_cc[VMIN];
  state.read_timeout = line.c_cc[VTIME];
  return state;
}

}  // namespace scrivlet::test_support
