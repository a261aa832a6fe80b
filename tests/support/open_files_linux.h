#pragma once

#include <sys/types.h>

#include <string>

namespace scrivlet::test_support {

// Whether process `pid` has `path` open, by the kernel's list of its
// descriptors.
bool HasOpen(pid_t pid, const std::string& path);

// The number of a descriptor of process `pid` that has `path` open; -1 when
// none has.
int DescriptorOf(pid_t pid, const std::string& path);

}  // namespace scrivlet::test_support
