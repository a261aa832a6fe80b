#include "support/open_files_linux.h"

#include <filesystem>

namespace scrivlet::test_support {

bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec) == path) return true;
  }
  return false;
}

}  // namespace scrivlet::test_support
