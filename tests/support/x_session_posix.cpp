#include "support/x_session_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "base/unique_fd_posix.h"

namespace scrivlet::test_support {
namespace {

// Servers and trays end cleanly, their lock files and sockets with them,
// and do not outlive a test that crashes.
ChildOptions SessionChild() {
  ChildOptions options;
  options.end_signal = SIGTERM;
  options.end_with_parent = true;
  return options;
}

}  // namespace

XServer::XServer() {
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) {
    problem_ = "Xvfb is not installed (Debian package xvfb)";
    return;
  }
  // Xvfb picks a free display number and writes it to this pipe once it
  // accepts connections; its end of the pipe must survive the exec.
  int fds[2];
  if (::pipe(fds) != 0) {
    problem_ = "no pipe for Xvfb";
    return;
  }
  UniqueFd from_server(fds[0]);
  UniqueFd to_here(fds[1]);
  ::fcntl(from_server.get(), F_SETFD, FD_CLOEXEC);
  try {
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{xvfb, "-displayfd", std::to_string(to_here.get()), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp", "-noreset"},
        SessionChild());
  } catch (const std::runtime_error&) {
  }
  to_here.Reset();
  std::string number;
  if (server_) {
    pollfd p{from_server.get(), POLLIN, 0};
    char buf[32];
    while (::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::read(from_server.get(), buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
  }
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    problem_ = "Xvfb did not start";
    server_.reset();
    return;
  }
  display_ = ":" + number;
}

bool Trayer::Start(const std::string& display) {
  Stop();
  const std::string trayer = FindProgram("trayer");
  if (trayer.empty()) return false;
  ChildOptions options = SessionChild();
  if (!display.empty()) options.environment = EnvironmentWith({"DISPLAY=" + display});
  try {
    trayer_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{trayer, "--edge", "bottom", "--align", "right", "--widthtype",
                                 "pixel", "--width", "120", "--heighttype", "pixel", "--height",
                                 "24", "--transparent", "false", "--SetDockType", "false",
                                 "--SetPartialStrut", "false"},
        options);
  } catch (const std::runtime_error&) {
    return false;
  }
  return true;
}

}  // namespace scrivlet::test_support
