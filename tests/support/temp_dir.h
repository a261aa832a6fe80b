#pragma once
// A fresh directory for one test, removed with everything in it afterwards.

#include <atomic>
#include <filesystem>
#include <random>
#include <string>

namespace scrivlet::test_support {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    static const unsigned run = std::random_device{}();
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("scrivlet-test-" + std::to_string(run) + "-" + std::to_string(counter++));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // With a trailing separator, like AppDir.
  std::string path() const { return (path_ / "").string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace scrivlet::test_support
