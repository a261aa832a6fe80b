// The file layer's costs on this machine's disks; prints figures, checks
// nothing.
//
//   replace   replacements of the latest-line file per second, as the program
//             makes them (the new data synced before the rename, so that a
//             power cut leaves the old line or the new one) and, beside them,
//             the same steps without that sync: what the promise costs.
//   settings  the settings reader over a file whose first line is a gigabyte
//             long: time, and the growth of peak resident memory.
//
//   scrivlet_files_bench [--dir DIR]... [--seconds S] [--settings-gib N]
// Each --dir is measured in turn (default: the system's temporary directory);
// a directory on the disk the program will write to gives the figure that
// matters, as a sync costs what that disk takes to confirm a write.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd_posix.h"
#include "capture/file_system.h"
#include "config/profile_reader.h"
#include "config/settings.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLine =
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The program's steps less the sync: a file beside the target, written,
// closed and renamed over it.
bool ReplaceWithoutSync(const std::string& name, std::string_view bytes) {
  const std::string temp = name + ".bench.tmp";
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd || ::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return false;
  return ::close(fd.Release()) == 0 && ::rename(temp.c_str(), name.c_str()) == 0;
}

template <typename Replace>
double Rate(const std::string& name, double seconds, Replace replace) {
  const auto start = Clock::now();
  long done = 0;
  while (SecondsSince(start) < seconds) {
    if (!replace(name, kLine)) return -1;
    ++done;
  }
  return static_cast<double>(done) / SecondsSince(start);
}

std::string FileSystemOf(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "f_type 0x%lx", static_cast<unsigned long>(fs.f_type));
  return text;
}

void BenchReplace(const std::string& parent, double seconds) {
  test_support::TempDir dir(parent, "scrivlet-files-bench-");
  const std::string name = dir.path() + "line.txt";
  const double synced = Rate(name, seconds, [](const std::string& n, std::string_view b) {
    return static_cast<bool>(SystemFileSystem().ReplaceContent(n, b));
  });
  const double unsynced = Rate(name, seconds, ReplaceWithoutSync);
  std::printf(
      "replace  %-28s %-16s as the program does: %8.0f /s (%.3f ms each); "
      "without the sync: %8.0f /s (%.3f ms each)\n",
      parent.c_str(), FileSystemOf(parent).c_str(), synced, 1000 / synced, unsynced,
      1000 / unsynced);
}

long PeakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BenchSettings(const std::string& parent, long gib) {
  test_support::TempDir dir(parent, "scrivlet-files-bench-");
  const std::string path = dir.path() + "Scrivlet.ini";
  {
    // A sparse file: a line of NUL bytes a gigabyte long, costing no disk,
    // then the one key that counts.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const off_t size = static_cast<off_t>(gib) << 30;
    const std::string tail = "\n[General]\nCOMPort=5\n";
    if (!fd || ::ftruncate(fd.get(), size) != 0 ||
        ::pwrite(fd.get(), tail.data(), tail.size(), size) != static_cast<ssize_t>(tail.size())) {
      std::printf("settings cannot write %s\n", path.c_str());
      return;
    }
  }
  const long before = PeakKiB();
  const auto start = Clock::now();
  const auto profile = OpenProfile(path).value;
  const Settings settings = LoadSettings(*profile, PlatformSettingsRules());
  std::printf(
      "settings first line of %ld GiB: read in %.1f s (every key reads the whole file); "
      "COMPort=%d; peak resident memory grew by %ld KiB\n",
      gib, SecondsSince(start), settings.COMPort, PeakKiB() - before);
}

}  // namespace
}  // namespace scrivlet

int main(int argc, char** argv) {
  std::vector<std::string> dirs;
  double seconds = 3;
  long gib = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--dir") {
      dirs.emplace_back(argv[i + 1]);
    } else if (option == "--seconds") {
      seconds = std::atof(argv[i + 1]);
    } else if (option == "--settings-gib") {
      gib = std::atol(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: %s [--dir DIR]... [--seconds S] [--settings-gib N]\n", argv[0]);
      return 2;
    }
  }
  if (dirs.empty()) dirs.push_back(std::filesystem::temp_directory_path());
  for (const auto& dir : dirs) scrivlet::BenchReplace(dir, seconds);
  if (gib > 0) scrivlet::BenchSettings(dirs.front(), gib);
  return 0;
}
