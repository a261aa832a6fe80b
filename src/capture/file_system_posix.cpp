// POSIX file layer. No share modes here, so the latest-line file is replaced
// by rename (readers see the old line or the new one); the capture log has a
// file of its own (log_file_posix.cpp).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "capture/file_system.h"
#include "capture/log_file.h"

namespace scrivlet {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The permission bits open(2) gives a new file here: 0666 less the umask,
// read without changing it (no window in which another thread sees 0).
mode_t CreatedFileMode() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

class PosixFileSystem final : public FileSystem {
 public:
  bool SetCurrentDirectory(const std::string& dir) override {
    // Nothing else in the program changes directory, so once there, a
    // rewrite per line need not ask again.
    if (!current_directory_.empty() && dir == current_directory_) return true;
    if (dir.empty() || ::chdir(dir.c_str()) != 0) {
      current_directory_.clear();
      return false;
    }
    current_directory_ = dir;
    return true;
  }

  OpenedLog OpenLog(const std::string& name) override { return OpenLogFile(name); }

  // Written beside the target and renamed over it: readers see the previous
  // line or the new one, never a part of either.
  bool ReplaceContent(const std::string& name, std::string_view bytes) override {
    if (name.empty()) return false;
    if (name != replaced_name_) {
      replaced_name_ = name;
      temporary_name_ = TemporaryNameFor(name);
    }
    struct stat previous {};
    const bool existed = ::stat(name.c_str(), &previous) == 0;
    if (existed && !S_ISREG(previous.st_mode)) return false;  // never replace a directory

    const char* temp = temporary_name_.c_str();
    int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno == EEXIST) {
      // Left over by a run that died mid-rewrite.
      ::unlink(temp);
      fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    }
    if (fd < 0) return false;
    bool ok = true;
    // Keep whatever permissions the user gave the file.
    if (existed && (previous.st_mode & 07777) != created_mode_) {
      ok = ::fchmod(fd, previous.st_mode & 07777) == 0;
    }
    ok = ok && WriteAll(fd, bytes);
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp, name.c_str()) == 0;
    if (!ok) ::unlink(temp);
    return ok;
  }

 private:
  static std::string TemporaryNameFor(const std::string& name) {
    // Beside the target, so the rename never crosses file systems.
    const auto slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return dir + "." + base + ".tmp" + std::to_string(::getpid());
  }

  const mode_t created_mode_ = CreatedFileMode();
  std::string current_directory_;
  std::string replaced_name_;
  std::string temporary_name_;
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace scrivlet
