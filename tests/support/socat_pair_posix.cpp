/*
 * Runs socat as a ChildProcess with two linked pseudo-terminals, waits until both link paths
 * exist, then opens one end as the sending descriptor. Start calls Kill first, so it restarts
 * socat on the same paths. Its stderr goes to a log that is quoted when startup fails.
 */
#include "support/socat_pair_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/files.h"
#include "support/wait_for.h"
#include "support/write_all_posix.h"

namespace scrivlet::test_support {

SocatPair::SocatPair() { Start(); }

void SocatPair::Start() {
  Kill();
  const std::string a = dir_.path() + "a";
  const std::string b = device_path();
  const std::string log = dir_.path() + "socat.log";
  ChildOptions options;
  options.err = ChildOutput::ToFile(log);
  options.end_signal = SIGTERM;
  socat_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"socat", "-d", "-d", "pty,raw,echo=0,link=" + a,
                               "pty,raw,echo=0,link=" + b},
      options);
  // The wait also ends early when socat exits, and the check after it tells that case from
  // success.
  const bool linked = WaitFor(
      [&] {
        return (std::filesystem::exists(a) && std::filesystem::exists(b)) || !socat_->Running();
      },
      std::chrono::seconds(5));
  if (!linked || !socat_->Running()) {
    Kill();
    throw std::runtime_error("socat gave no pseudo-terminals: " + Slurp(log));
  }
  sender_.Reset(::open(a.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!sender_) {
    // errno is saved before Kill, whose calls may overwrite it.
    const std::string reason = std::strerror(errno);
    Kill();
    throw std::runtime_error("open " + a + ": " + reason);
  }
}

void SocatPair::Send(std::string_view bytes) { WriteAll(sender_.get(), bytes); }

void SocatPair::Kill() {
  // The sending end is closed before socat is released.
  sender_.Reset();
  socat_.reset();
}

}  // namespace scrivlet::test_support
