#include <cstdlib>

#include "publish/system_ca_directory.h"

namespace scrivlet {

std::string SystemCaDirectory() {
  // OpenSSL's own way to name another folder (a colon-separated list is
  // taken too), so the program trusts what the system's other tools trust.
  if (const char* chosen = std::getenv("SSL_CERT_DIR"); chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
  return "/etc/ssl/certs";
}

}  // namespace scrivlet
