#pragma once
// A pseudo-terminal made here: the test writes to the master, the port under
// test opens the slave by its path. The slave starts in the kernel's cooked
// mode, so whatever raw behaviour a port shows is its own doing.

#include <string>
#include <string_view>

#include "base/unique_fd_posix.h"

namespace scrivlet::test_support {

class PseudoTerminal {
 public:
  // Throws std::runtime_error when the system has none to give.
  PseudoTerminal();

  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_.get(); }
  void Send(std::string_view bytes);
  // The far end goes away, as when a cable's other program exits.
  void CloseMaster() { master_.Reset(); }

 private:
  UniqueFd master_;
  std::string slave_path_;
};

}  // namespace scrivlet::test_support
