#pragma once
// A module of the program's own, loaded at run time from beside the
// executable (the desktop, the publisher), so that the program itself links
// neither the toolkit nor the broker's library.

#include <string>

#include "base/result.h"

namespace scrivlet {

// Loads the module at `path` and finds its entry `entry_name`. Nothing but
// that path is tried: no search path, nothing taken from the environment
// decides which code runs. Fails when the module cannot be loaded or is not
// one of this program's `kind` ("desktop", "publisher"). The module is never unloaded: the toolkit
// does not survive it, a publisher's threads may outlive their object by a moment, and the process
// ends soon after either anyway.
Result<void*> FindModuleEntry(const std::string& path, const char* entry_name,
                              const std::string& kind);

}  // namespace scrivlet
