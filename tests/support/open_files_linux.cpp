/*
 * Finds a process's descriptor for a path by reading the symbolic links under /proc/<pid>/fd, each
 * entry named by its number.
 */
#include "support/open_files_linux.h"

#include <filesystem>

namespace scrivlet::test_support {

bool HasOpen(pid_t pid, const std::string& path) { return DescriptorOf(pid, path) >= 0; }

int DescriptorOf(pid_t pid, const std::string& path) {
  std::error_code ec;
  // On error the iterator is empty, so a gone process gives -1.
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec) == path) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return -1;
}

}  // namespace scrivlet::test_support
