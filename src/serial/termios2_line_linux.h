#pragma once
// Line settings through the kernel's termios2 interface, the only one that
// takes any speed, standard or not. Its header clashes with <termios.h>, so
// it stays in its own file behind these plain functions.

#include <cstdint>

#include "base/result.h"

namespace scrivlet {

// Raw 8N1 without flow control, reads returning at once, at exactly `baud`.
// Fails with EINVAL when the driver put a different speed in place of the
// one asked for.
Status SetRawLine(int fd, std::uint32_t baud);

// Discards whatever the device has received and not yet been read.
Status DiscardInput(int fd);

}  // namespace scrivlet
