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
  // Joining the device's group helps only where the group may read and
  // write it, and the group root is never one to join for a serial port.
  const bool group_gives_access = (device.st_mode & 0060) == 0060;
  if (!group_gives_access || device.st_gid == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(device.st_mode & 07777));
    const passwd* owner_user = ::getpwuid(device.st_uid);
    const std::string owner_name =
        owner_user != nullptr ? owner_user->pw_name : "uid " + std::to_string(device.st_uid);
    return "; the device belongs to user " + owner_name + " and group " + group_name + " (mode " +
           mode + "), which gives " +
           (group_gives_access ? std::string("only the group root") : "its group no") +
           " access: its permissions need an administrator (a udev rule giving it to the "
           "group dialout with mode 0660, for one)";
  }
  if (!ListedInGroup(::geteuid(), device.st_gid) && !SessionHasGroup(device.st_gid)) {
    return "; the device belongs to group " + group_name + ", and user " + user +
           " is not in it: add the user to it (sudo adduser " + user + " " + group_name +
           ") and log in again";
  }
  if (!SessionHasGroup(device.st_gid)) {
    return "; user " + user + " is in the device's group " + group_name +
           ", but this login is not yet: log in again";
  }
  return "; the device's group " + group_name + " may read and write it, and user " + user +
         " is in it: something else refuses the open";
}

// The first line of a file, as /proc gives a process's name.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// "612 (minicom)".
std::string ProcessName(const fs::path& process) {
  return process.filename().string() + " (" + Slurp(process / "comm") + ")";
}

// Whether descriptor `fd` of `process` is the master side of the
// pseudo-terminal numbered `index`: /proc tells which one a ptmx
// descriptor serves.
bool IsMasterOf(const fs::path& process, const std::string& fd, const fs::path& target, int index) {
  if (index < 0 || target.filename() != "ptmx") return false;
  std::ifstream info(process / "fdinfo" / fd);
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("tty-index:", 0) == 0) return std::atoi(line.c_str() + 10) == index;
  }
  return false;
}

// Who has a device open, by /proc.
struct DeviceUsers {
  std::vector<std::string> holders;   // other processes that have it open
  std::vector<std::string> far_ends;  // the ones among them that hold its master side too
  bool self = false;                  // this process has it open, besides its own descriptor
  bool hidden = false;                // some processes could not be looked into
};

DeviceUsers FindUsers(const std::string& path, int own_fd) {
  DeviceUsers users;
  std::error_code ec;
  const fs::path device = fs::canonical(path, ec);
  if (ec) return users;
  // A pseudo-terminal's number, for finding the program at its other end.
  int index = -1;
  if (device.parent_path() == "/dev/pts") {
    const std::string number = device.filename().string();
    if (!number.empty() && std::all_of(number.begin(), number.end(), ::isdigit)) {
      index = std::atoi(number.c_str());
    }
  }
  const std::string self = std::to_string(::getpid());
  const std::string own = std::to_string(own_fd);
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    std::error_code listing;
    fs::directory_iterator fds(process.path() / "fd", listing);
    if (listing) {
      if (listing.value() == EACCES || listing.value() == EPERM) users.hidden = true;
      continue;
    }
    bool holds = false;
    bool master = false;
    for (const auto& fd : fds) {
      const std::string number = fd.path().filename();
      if (pid == self && number == own) continue;
      std::error_code reading;
      const fs::path target = fs::read_symlink(fd.path(), reading);
      if (reading) continue;
      holds = holds || target == device;
      master = master || IsMasterOf(process.path(), number, target, index);
    }
    if (pid == self) {
      users.self = holds;
    } else if (holds) {
      users.holders.push_back(ProcessName(process.path()));
      if (master) users.far_ends.push_back(users.holders.back());
    } else if (master) {
      users.far_ends.push_back(ProcessName(process.path()));
    }
  }
  return users;
}

std::string Listing(const char* one, const char* more, const std::vector<std::string>& names) {
  std::string text = names.size() == 1 ? one : more;
  for (std::size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + names[i];
  return text;
}

// The holders that are not the other end of the line: a pseudo-terminal's
// provider (socat) keeps the device open as well as its master side, and
// sets no exclusive mode on it.
std::vector<std::string> NearHolders(const DeviceUsers& users) {
  std::vector<std::string> near;
  for (const auto& holder : users.holders) {
    if (std::find(users.far_ends.begin(), users.far_ends.end(), holder) == users.far_ends.end()) {
      near.push_back(holder);
    }
  }
  return near;
}

std::string OtherEnd(const DeviceUsers& users) {
  return users.far_ends.empty()
             ? "the program at its other end"
             : Listing("the program at its other end, process ",
                       "the programs at its other end, processes ", users.far_ends);
}

std::string BusyAdvice(const std::string& path) {
  // Another holder's lock: every process that has it open, the other end
  // of a pseudo-terminal included, as any of them may have taken it.
  const DeviceUsers users = FindUsers(path, -1);
  if (users.holders.empty())
    return users.hidden ? "; another user's program holds it" : std::string();
  return Listing("; open in process ", "; open in processes ", users.holders);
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

constexpr const char* kLeftBehind =
    "a program that ended without releasing it (killed, say) left it in exclusive mode";

}  // namespace

std::string DiagnoseExclusiveMode(const std::string& path, int own_fd) {
  const DeviceUsers users = FindUsers(path, own_fd);
  const std::vector<std::string> near = NearHolders(users);
  if (!near.empty()) return Listing("; open in process ", "; open in processes ", near);
  if (users.self) return std::string();
  // A pseudo-terminal keeps the mode until its other end closes it.
  const std::string lasting =
      "; that lasts until the other end closes the line, and only root may open it meanwhile";
  if (users.hidden) {
    return "; no program this user can see has it open but " + OtherEnd(users) +
           ": another user's program holds it, or " + kLeftBehind + lasting;
  }
  return "; no program has it open but " + OtherEnd(users) + ": " + kLeftBehind + lasting;
}

bool ExclusiveModeLeftBehind(const std::string& path, int own_fd, std::string& notice) {
  const DeviceUsers users = FindUsers(path, own_fd);
  if (users.hidden || users.self || !NearHolders(users).empty()) return false;
  notice = path + ": " + kLeftBehind + "; no program has it open but " + OtherEnd(users) +
           ", so it is opened all the same";
  return true;
}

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
