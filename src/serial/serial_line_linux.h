#pragma once
// Line settings through the kernel's termios2 interface, the only one that
// takes any speed, standard or not. Its header clashes with <termios.h>, so
// it stays in its own file behind these plain functions.

#include <cstdint>

namespace scrivlet {

// Raw 8N1 without flow control, reads returning at once, at exactly `baud`.
// Returns 0, or the errno of the failure; EINVAL when the driver put a
// different speed in place of the one asked for.
int SetRawLine(int fd, std::uint32_t baud);

// Discards whatever the device has received and not yet been read.
int DiscardInput(int fd);

}  // namespace scrivlet
