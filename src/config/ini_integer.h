#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace scrivlet {

// Reads a settings value as a signed 32-bit integer: leading spaces, then a
// decimal number with optional sign, or a hexadecimal one behind "$", "x",
// "X", "0x" or "0X" whose 32-bit pattern is taken as two's complement.
// Anything else, trailing blanks included, is no number.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

}  // namespace scrivlet
