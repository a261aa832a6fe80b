#include "publish/system_trust.h"

namespace scrivlet {

// OpenSSL's default paths are the system's own.
Result<std::string> TrustSystemStore(mosquitto* /*client*/) { return std::string(); }

}  // namespace scrivlet
