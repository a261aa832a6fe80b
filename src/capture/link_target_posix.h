#pragma once
// The file a name of the settings stands for, symbolic links followed only
// where the user running the program could have put them there.

#include <sys/stat.h>

#include <string>

namespace scrivlet {

struct LinkTarget {
  std::string path;       // the file itself, never a link; valid when `failure` is empty
  bool exists = false;    // false: a name still to create
  struct stat status {};  // of `path`, when it exists
  // Why the name stands for no file to write, as a phrase that follows it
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
LinkTarget FollowOwnLinks(const std::string& name);

}  // namespace scrivlet
