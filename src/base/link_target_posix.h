#pragma once
// The file a name of the settings stands for, symbolic links followed only
// where the user running the program could have put them there: one rule for
// every file the program opens by a name the settings give (the capture
// files, the MQTT password file).

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/system_error_posix.h"

namespace scrivlet {

struct LinkTarget {
  std::string path;       // the file itself, never a link; valid when `failure` is empty
  bool exists = false;    // false: a name still to create
  struct stat status {};  // of `path`, when it exists
  // Why the name stands for no file to use, as a phrase that follows it
  // ("is a symbolic link of user ..."); empty when `path` is good.
  std::string failure;
  // The failure is a link that was not followed, which the user is told of;
  // the other failures (a loop, a look-up refused) are the system's own.
  bool refused = false;
};

// Follows the links at `name` (a link, a link to a link, ...) to the file
// they lead to, each of them only when it belongs to the user running the
// program or to root. A link of anyone else is refused wherever it lies: in
// a shared folder it may have been planted to make this program write a
// file its owner may not, and a link's owner is all that shows who put it
// there. Links in the folders above are the kernel's to judge.
inline LinkTarget FollowOwnLinks(const std::string& name);

namespace link_target_detail {

inline std::string DirectoryPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// getpwuid_r: the latest-line writer looks links up on a thread of its own.
inline std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return "user " + std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

inline bool MayFollow(const struct stat& link) {
  return link.st_uid == ::geteuid() || link.st_uid == 0;
}

inline std::string Refusal(const std::string& name, const std::string& link, uid_t owner) {
  const std::string whose = "a symbolic link of " + UserName(owner) +
                            ", neither the user running the program nor root, and is not followed";
  return link == name ? "is " + whose : "leads to \"" + link + "\", which is " + whose;
}

inline std::string SystemFailure(int error) {
  return "cannot be looked up (" + SystemErrorText(error) + ")";
}

}  // namespace link_target_detail

inline LinkTarget FollowOwnLinks(const std::string& name) {
  using namespace link_target_detail;
  constexpr int kMaxLinks = 40;  // as many as the kernel follows in one lookup
  LinkTarget target;
  std::string path = name;
  for (int links = 0;; ++links) {
    if (::lstat(path.c_str(), &target.status) != 0) {
      if (errno != ENOENT) {
        target.failure = SystemFailure(errno);
        return target;
      }
      target.path = std::move(path);  // to be created, as open(2) would
      return target;
    }
    if (!S_ISLNK(target.status.st_mode)) {
      target.path = std::move(path);
      target.exists = true;
      return target;
    }
    if (!MayFollow(target.status)) {
      target.failure = Refusal(name, path, target.status.st_uid);
      target.refused = true;
      return target;
    }
    if (links == kMaxLinks) {
      target.failure = SystemFailure(ELOOP);
      return target;
    }
    char to[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof to) {
      target.failure = SystemFailure(n < 0 ? errno : ENAMETOOLONG);
      return target;
    }
    // The link read must be the one judged: another that took its place in
    // between (in a folder others may write) belongs to someone else, or
    // is a new file.
    struct stat again {};
    if (::lstat(path.c_str(), &again) != 0 || again.st_ino != target.status.st_ino ||
        again.st_dev != target.status.st_dev || !MayFollow(again)) {
      target.failure = "changed while it was looked up";
      return target;
    }
    const std::string link(to, static_cast<std::size_t>(n));
    // A relative link is relative to the directory that holds it.
    path = link.front() == '/' ? link : DirectoryPart(path) + link;
  }
}

}  // namespace scrivlet
