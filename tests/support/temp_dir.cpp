#include "support/temp_dir.h"

#include <atomic>
#include <cstdio>
#include <random>

namespace scrivlet::test_support {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path(), "scrivlet-test-") {}

TempDir::TempDir(const std::filesystem::path& parent, const std::string& prefix) {
  // Another run of the same program may be using the same parent: the
  // number carries this run's own random part.
  static std::atomic<int> counter{0};
  static const unsigned run = std::random_device{}();
  for (;;) {
    path_ = parent / (prefix + std::to_string(run) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  if (keep_) {
    std::fprintf(stderr, "kept %s\n", path().c_str());
    return;
  }
  // A test may have taken the owner's own rights away to see a failure.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::OwnerOnly() {
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

}  // namespace scrivlet::test_support
