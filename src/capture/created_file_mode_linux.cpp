// The umask from /proc: umask(2) reads it only by setting it, and another
// thread creating a file in between would get the wrong mode.

#include "capture/created_file_mode_linux.h"

#include <cstdio>
#include <memory>

namespace scrivlet {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

mode_t CreatedFileMode() {
  mode_t mask = 022;
  const std::unique_ptr<std::FILE, CloseFile> status(std::fopen("/proc/self/status", "re"));
  char line[256];
  while (status && std::fgets(line, sizeof line, status.get()) != nullptr) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      break;
    }
  }
  return 0666 & ~mask;
}

}  // namespace scrivlet
