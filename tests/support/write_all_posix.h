#pragma once

#include <string_view>

namespace scrivlet::test_support {

// Writes all of `bytes` to `fd`, waiting out a full line; throws
// std::runtime_error on failure.
void WriteAll(int fd, std::string_view bytes);

}  // namespace scrivlet::test_support
