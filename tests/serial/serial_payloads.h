#pragma once
// Payloads for a port and a readable account of how what came differs from
// what was sent; nothing here depends on the platform.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scrivlet::test_support {

// Bytes 0..255 repeated, or a pseudo-random mix: payloads for the port.
std::string AllByteValues(int rounds);
std::string RandomBytes(std::size_t size, std::uint32_t seed);

// Where `actual` first differs from `expected`, for a readable failure;
// "none" when they are equal.
std::string FirstDifference(std::string_view expected, std::string_view actual);

}  // namespace scrivlet::test_support
