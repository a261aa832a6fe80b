#pragma once
// The CAs the system trusts, for TLS without a CAFile. OpenSSL looks for
// them in files and folders, where Linux keeps them; Windows keeps them in
// its certificate store, where OpenSSL does not look.

#include <string>

#include "base/result.h"

struct mosquitto;

namespace scrivlet {

// Where the system keeps its trusted CAs outside OpenSSL's reach, gives
// `client` a TLS context that holds them, to which libmosquitto adds its
// own settings as usual, and returns a CA folder to name with
// mosquitto_tls_set beside it (libmosquitto then takes a client certificate
// too, and sets TLS up again for each new connection); "" where it has
// nothing to do. Fails, with a sentence for the user, when the store cannot
// be read.
Result<std::string> TrustSystemStore(mosquitto* client);

}  // namespace scrivlet
