/*
 * Asks gethostname for the machine's name, with "localhost" as fallback.
 */
#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "config/host_name.h"

namespace scrivlet {

std::string LocalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back, so a cut name stays terminated.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return std::string(name, ::strnlen(name, sizeof name));
}

}  // namespace scrivlet
