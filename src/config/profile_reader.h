#pragma once
// Looks values up in an INI file the way the Windows profile functions do.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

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

// The platform's reader for the file at `path`; never null: a file that
// cannot be used reads as one without any key. Noted when something stands
// at the path that is no settings file to read (a FIFO, a device, a file
// without read access); a missing file is the usual way to the defaults and
// goes unsaid.
Noted<std::unique_ptr<ProfileReader>> OpenProfile(const std::string& path);

}  // namespace scrivlet
