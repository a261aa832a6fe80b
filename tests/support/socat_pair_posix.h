#pragma once
// Two linked pseudo-terminals from socat, as a user sets them up to feed the
// program: what is written to the sending end comes out of device_path().

#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd_posix.h"
#include "support/child_process_linux.h"
#include "support/temp_dir.h"

namespace scrivlet::test_support {

class SocatPair {
 public:
  SocatPair();
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  std::string device_path() const { return dir_.path() + "b"; }
  // socat's process id; -1 when it is not running.
  pid_t pid() const { return socat_ ? socat_->pid() : -1; }
  void Send(std::string_view bytes);
  // Ends socat and waits until it has gone, its pseudo-terminals with it:
  // the far end of the line hangs up.
  void Kill();
  // A new socat with the same links, as when the device comes back.
  void Start();

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> socat_;
  UniqueFd sender_;
};

}  // namespace scrivlet::test_support
