#pragma once
// What a tty's line settings are, read back independently of the code under
// test, through termios2 so that any speed shows as it is.

#include <cstdint>

namespace scrivlet::test_support {

struct LineState {
  std::uint32_t input_speed = 0;
  std::uint32_t output_speed = 0;
  bool eight_data_bits = false;
  bool parity = true;
  bool two_stop_bits = true;
  bool hardware_flow_control = true;
  bool software_flow_control = true;
  bool receiver_on_ignoring_modem_lines = false;  // CREAD and CLOCAL
  int read_minimum = -1;                          // VMIN
  int read_timeout = -1;                          // VTIME
};

// Throws std::runtime_error when the settings cannot be read.
LineState ReadLineState(int fd);

}  // namespace scrivlet::test_support
