#pragma once

#include <sys/types.h>

namespace scrivlet {

// The permission bits open(2) gives a new file here: 0666 less the umask,
// read without changing it (no window in which another thread sees 0).
mode_t CreatedFileMode();

}  // namespace scrivlet
