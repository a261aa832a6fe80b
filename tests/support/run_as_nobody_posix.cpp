/*
 * Forks a child that switches to nobody, runs the work and writes its string into a pipe. The
 * parent reads the pipe to end of file, then its exit status decides between the text and nullopt.
 */
#include "support/run_as_nobody_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/unique_fd_posix.h"

namespace scrivlet::test_support {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::optional<std::string> RunAsNobody(const std::function<std::string()>& work, gid_t gid,
                                       const std::vector<gid_t>& groups) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of any program the work starts.
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
  UniqueFd from_child(fds[0]);
  UniqueFd to_parent(fds[1]);
  const pid_t child = ::fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    // The parent closes the write end too, so its read sees end of file once the child exits.
    from_child.Reset();
    // Groups, then gid, then uid, because after setuid gives up root the others can no longer
    // change. Exit status 2 marks a failed switch.
    if (::geteuid() != 0 || ::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
        ::setuid(kNobody) != 0) {
      ::_exit(2);
    }
    // The work runs only after the switch, and _exit skips destructors of state copied from the
    // parent.
    const std::string text = work();
    [[maybe_unused]] const ssize_t written = ::write(to_parent.get(), text.data(), text.size());
    ::_exit(0);
  }
  to_parent.Reset();
  std::string text;
  char buffer[512];
  // Loops until read returns 0, retrying on EINTR and stopping on any other error.
  for (ssize_t n; (n = ::read(from_child.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  from_child.Reset();
  int status = 0;
  ::waitpid(child, &status, 0);
  // A signal or nonzero exit gives nullopt even when text was read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace scrivlet::test_support
