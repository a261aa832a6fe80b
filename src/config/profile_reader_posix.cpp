#include <fstream>
#include <iterator>
#include <optional>

#include "config/ini_document.h"
#include "config/profile_reader.h"

namespace scrivlet {
namespace {

class PosixProfileReader final : public ProfileReader {
 public:
  explicit PosixProfileReader(std::optional<IniDocument> document)
      : document_(std::move(document)) {}

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) override {
    if (document_) {
      if (auto value = document_->Find(section, key)) return *value;
    }
    return std::string(fallback);
  }

 private:
  std::optional<IniDocument> document_;
};

}  // namespace

std::unique_ptr<ProfileReader> OpenProfile(const std::string& path) {
  // A settings file is a few hundred bytes; anything past a megabyte is not
  // one, and reading it whole would only cost memory.
  constexpr std::streamsize kMaxSize = 1 << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::make_unique<PosixProfileReader>(std::nullopt);
  std::string text(static_cast<std::size_t>(kMaxSize), '\0');
  in.read(text.data(), kMaxSize);
  text.resize(static_cast<std::size_t>(in.gcount()));
  return std::make_unique<PosixProfileReader>(IniDocument(std::move(text)));
}

}  // namespace scrivlet
