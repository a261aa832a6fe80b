#pragma once

#include <sys/types.h>

#include <string>

namespace scrivlet::test_support {

// Whether process `pid` has `path` open, by the kernel's list of its
// descriptors.
bool HasOpen(pid_t pid, const std::string& path);

}  // namespace scrivlet::test_support
