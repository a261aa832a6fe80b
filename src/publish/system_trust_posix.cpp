#include "publish/system_trust.h"

namespace scrivlet {

// OpenSSL's default paths are the system's own.
const char* TrustSystemStore(mosquitto* /*client*/) { return ""; }

}  // namespace scrivlet
