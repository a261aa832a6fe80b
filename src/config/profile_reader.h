#pragma once
// Looks values up in an INI file the way the Windows profile functions do.

#include <memory>
#include <string>
#include <string_view>

namespace scrivlet {

class ProfileReader {
 public:
  static constexpr std::size_t kMaxValueLength = 2047;

  virtual ~ProfileReader() = default;
  // The key's value, at most kMaxValueLength characters, or `fallback` when
  // the file, the section or the key is missing. A key with an empty value
  // gives the empty text.
  virtual std::string ReadString(std::string_view section, std::string_view key,
                                 std::string_view fallback) = 0;
};

// The platform's reader for the file at `path`.
std::unique_ptr<ProfileReader> OpenProfile(const std::string& path);

}  // namespace scrivlet
