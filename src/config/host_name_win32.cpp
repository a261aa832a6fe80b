/*
 * Reads the DNS host name, with "localhost" as fallback.
 */
#include <windows.h>

#include "config/host_name.h"

namespace scrivlet {

std::string LocalHostName() {
  char name[256] = {};
  DWORD size = sizeof name;
  // On success size holds the name's length without its terminating NUL.
  if (!::GetComputerNameExA(ComputerNameDnsHostname, name, &size) || size == 0) return "localhost";
  return std::string(name, size);
}

}  // namespace scrivlet
