#include "publish/system_ca_directory.h"

namespace scrivlet {

// Windows keeps its trusted CAs in a certificate store, not in a folder.
std::string SystemCaDirectory() { return {}; }

}  // namespace scrivlet
