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

struct OpenedProfile {
  // Never null: a file that cannot be used reads as one without any key.
  std::unique_ptr<ProfileReader> reader;
  // A sentence for the user when something stands at the path that is no
  // settings file to read (a FIFO, a device, a file without read access);
  // empty when the file was opened or is simply missing.
  std::string notice;
};

// The platform's reader for the file at `path`.
OpenedProfile OpenProfile(const std::string& path);

}  // namespace scrivlet
