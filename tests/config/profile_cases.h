#pragma once
// The observable rules of the profile reader as a table of settings files:
// the Windows build holds the system's profile functions to it, the Linux
// build our reader, and the generated corpus feeds its files to both.

#include <string>
#include <string_view>
#include <vector>

namespace scrivlet::test_support {

// What a lookup gives when the key has no value in the file.
inline constexpr std::string_view kNoValue = "<none>";

struct ProfileCase {
  const char* name;
  std::string file;
  const char* key;  // looked up in section General
  std::string expected;
};

const std::vector<ProfileCase>& ProfileCases();

// Non-ASCII text, where the platforms part on purpose: Linux keeps UTF-8,
// Windows converts to its ANSI code page.
struct TextCase {
  const char* name;
  std::string file;  // LogFile is the key
  std::string linux_value;
  const char* windows_value;  // nullptr: the system's reading is undefined
};

const std::vector<TextCase>& TextCases();

// `text` with a UTF-16 byte-order mark, each of its bytes one code unit.
std::string Utf16(std::string_view text, bool big_endian);

// Writes `file` as `path` and reads `key` from section General through the
// platform's reader, with kNoValue as the fallback.
std::string ReadKey(const std::string& path, const std::string& file, std::string_view key);

}  // namespace scrivlet::test_support
