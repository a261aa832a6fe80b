// The umask from /proc: umask(2) reads it only by setting it, and another
// thread creating a file in between would get the wrong mode.

#include "capture/created_file_mode_posix.h"

#include <cstdio>

namespace scrivlet {

mode_t CreatedFileMode() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

}  // namespace scrivlet
