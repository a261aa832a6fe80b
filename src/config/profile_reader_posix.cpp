#include <fstream>

#include "config/ini_document.h"
#include "config/profile_reader.h"

namespace scrivlet {
namespace {

// Each lookup reads the file afresh, as the Windows functions do, and stops
// at the end of the first matching section.
class PosixProfileReader final : public ProfileReader {
 public:
  explicit PosixProfileReader(std::string path) : path_(std::move(path)) {}

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) override {
    std::ifstream in(path_, std::ios::binary);
    if (in) {
      if (auto value = FindIniValue(in, section, key)) return *std::move(value);
    }
    return std::string(fallback);
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<ProfileReader> OpenProfile(const std::string& path) {
  return std::make_unique<PosixProfileReader>(path);
}

}  // namespace scrivlet
