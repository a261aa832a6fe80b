#include "serial/open_diagnosis_linux.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

namespace scrivlet {
namespace {

namespace fs = std::filesystem;

std::string UserName(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return user != nullptr ? user->pw_name : "uid " + std::to_string(uid);
}

// The groups `user` belongs to by the group database, not by this login.
bool ListedInGroup(uid_t uid, gid_t group) {
  const passwd* user = ::getpwuid(uid);
  if (user == nullptr) return false;
  const std::string name = user->pw_name;
  const gid_t primary = user->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool SessionHasGroup(gid_t group) {
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

std::string PermissionAdvice(const std::string& path) {
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0) return std::string();
  const group* owner = ::getgrgid(device.st_gid);
  const std::string group_name =
      owner != nullptr ? owner->gr_name : "gid " + std::to_string(device.st_gid);
  const std::string user = UserName(::geteuid());
  if (!ListedInGroup(::geteuid(), device.st_gid) && !SessionHasGroup(device.st_gid)) {
    return "; the device belongs to group " + group_name + ", and user " + user +
           " is not in it: add the user to it (sudo adduser " + user + " " + group_name +
           ") and log in again";
  }
  if (!SessionHasGroup(device.st_gid)) {
    return "; user " + user + " is in the device's group " + group_name +
           ", but this login is not yet: log in again";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(device.st_mode & 07777));
  return "; the device belongs to group " + group_name +
         ", which has no read and write access to it (mode " + mode + ")";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// The processes that have `path` open, by /proc; `hidden` tells whether some
// processes could not be looked into (another user's, without privilege).
std::vector<std::string> Holders(const std::string& path, bool& hidden) {
  std::vector<std::string> holders;
  hidden = false;
  std::error_code ec;
  const fs::path device = fs::canonical(path, ec);
  if (ec) return holders;
  const std::string self = std::to_string(::getpid());
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == self) continue;
    std::error_code listing;
    fs::directory_iterator fds(process.path() / "fd", listing);
    if (listing) {
      if (listing.value() == EACCES || listing.value() == EPERM) hidden = true;
      continue;
    }
    for (const auto& fd : fds) {
      std::error_code reading;
      if (fs::read_symlink(fd.path(), reading) == device) {
        holders.push_back(pid + " (" + Slurp(process.path() / "comm") + ")");
        break;
      }
    }
  }
  return holders;
}

std::string BusyAdvice(const std::string& path) {
  bool hidden = false;
  const std::vector<std::string> holders = Holders(path, hidden);
  if (holders.empty()) return hidden ? "; another user's program holds it" : std::string();
  // Every process that has it open: which of them took it for itself
  // cannot be told from here.
  std::string text = holders.size() == 1 ? "; open in process " : "; open in processes ";
  for (std::size_t i = 0; i < holders.size(); ++i) text += (i > 0 ? ", " : "") + holders[i];
  return text;
}

// The names a device directory lists that match `pattern`, sorted.
std::vector<std::string> Listed(const fs::path& dir, const std::regex& pattern) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (std::regex_match(entry.path().filename().string(), pattern))
      names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string MissingAdvice(const std::string& path, std::string_view dev) {
  const std::string prefix = std::string(dev) + "/";
  static const std::regex kUsbSerial("tty(USB|ACM)[0-9]+");
  if (path.rfind(prefix, 0) != 0 || !std::regex_match(path.substr(prefix.size()), kUsbSerial)) {
    return std::string();
  }
  const std::vector<std::string> present = Listed(std::string(dev), kUsbSerial);
  if (present.empty()) return "; no USB serial device is present";
  std::string text = "; USB serial devices present: " + Joined(present);
  const std::vector<std::string> stable = Listed(prefix + "serial/by-id", std::regex(".+"));
  if (!stable.empty()) text += "; their stable names, for COMDevice: " + Joined(stable);
  return text;
}

}  // namespace

std::string DiagnoseOpenFailure(const std::string& path, int err, std::string_view dev) {
  switch (err) {
    case EACCES:
    case EPERM:
      return PermissionAdvice(path);
    case EBUSY:
      return BusyAdvice(path);
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return MissingAdvice(path, dev);
    default:
      return std::string();
  }
}

}  // namespace scrivlet
