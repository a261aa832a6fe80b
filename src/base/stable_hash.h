#pragma once
// FNV-1a of a text, the same on every platform, in every run and build
// (which std::hash is not), for names that must stay put: an instance's
// socket and lock, its autostart entry, its MQTT client identifier.

#include <cstdint>
#include <string>
#include <string_view>

namespace scrivlet {

constexpr std::uint32_t StableHash32(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char ch : text) hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
  return hash;
}

constexpr std::uint64_t StableHash64(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const char ch : text) hash = (hash ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
  return hash;
}

// The lowest `digits` hexadecimal digits of `value`, lower case, zeros in
// front.
inline std::string HexDigits(std::uint64_t value, int digits) {
  std::string hex(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) {
    hex[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 15];
  }
  return hex;
}

}  // namespace scrivlet
