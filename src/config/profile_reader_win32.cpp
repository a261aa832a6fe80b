/*
 * Windows reading of the settings file: every lookup goes to GetPrivateProfileStringA with the
 * stored path, so the system opens the file each time and OpenProfile notes nothing.
 */
#include <windows.h>

#include <string>

#include "config/profile_reader.h"

namespace scrivlet {
namespace {

class Win32ProfileReader final : public ProfileReader {
 public:
  explicit Win32ProfileReader(std::string path) : path_(std::move(path)) {}

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) override {
    // Room for kMaxValueLength characters and the terminator; the returned count excludes the
    // terminator, so a longer value arrives cut.
    char buffer[kMaxValueLength + 1] = {};
    const std::string section_z(section), key_z(key), fallback_z(fallback);
    const DWORD n = ::GetPrivateProfileStringA(section_z.c_str(), key_z.c_str(), fallback_z.c_str(),
                                               buffer, sizeof buffer, path_.c_str());
    return std::string(buffer, n);
  }

 private:
  std::string path_;
};

}  // namespace

Noted<std::unique_ptr<ProfileReader>> OpenProfile(const std::string& path) {
  // The system's functions open the file for every lookup and judge it
  // themselves.
  return {std::make_unique<Win32ProfileReader>(path), {}};
}

}  // namespace scrivlet
