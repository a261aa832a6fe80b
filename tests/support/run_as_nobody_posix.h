#pragma once
// Work done by another user: what a root test needs to show how the program
// treats someone else's files, devices and links.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace scrivlet::test_support {

// The user whose part other users' work plays.
inline constexpr uid_t kNobody = 65534;

// Runs `work` in a child process as the unprivileged user nobody (when this
// process is root), with `groups` as its group list and `gid` as its group;
// returns what `work` returned, or nullopt when the user cannot be switched.
std::optional<std::string> RunAsNobody(const std::function<std::string()>& work, gid_t gid = 65534,
                                       const std::vector<gid_t>& groups = {});

}  // namespace scrivlet::test_support
