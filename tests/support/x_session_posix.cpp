/*
 * Starts the outside programs a desktop test needs as child processes that end with SIGTERM: an
 * Xvfb server, a trayer panel, and a private D-Bus session bus with dunst and dbus-monitor on it.
 * Each constructor keeps its children in members and, on any failure, stores a reason in
 * `problem_` and leaves `display_` or `address_` empty. NotificationBus starts the daemon, waits
 * for its socket, starts the monitor writing to the record file, then dunst, then probes until a
 * call is both answered and recorded. Texts later parses that same record file.
 */
#include "support/x_session_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/unique_fd_posix.h"
#include "support/wait_for.h"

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
  // Both ends are owned here, so each early return below closes them.
  UniqueFd from_server(fds[0]);
  UniqueFd to_here(fds[1]);
  ::fcntl(from_server.get(), F_SETFD, FD_CLOEXEC);
  // A failed spawn leaves `server_` null and `number` empty, which ends in "Xvfb did not start".
  try {
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{xvfb, "-displayfd", std::to_string(to_here.get()), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp", "-noreset"},
        SessionChild());
  } catch (const std::runtime_error&) {
  }
  // Closing this copy of the write end lets `read` return 0 if Xvfb exits without writing, instead
  // of waiting out each poll.
  to_here.Reset();
  std::string number;
  if (server_) {
    pollfd p{from_server.get(), POLLIN, 0};
    char buf[32];
    // Each poll waits up to 10 seconds; reading stops at the first newline. For example, "99\n"
    // becomes "99" after trimming, and the display becomes ":99".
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
    // A server that gave no number is ended, so no stray Xvfb outlives the object.
    server_.reset();
    return;
  }
  display_ = ":" + number;
}

bool Trayer::Start(const std::string& display) {
  // Any trayer from an earlier Start is ended before a new one is launched.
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

NotificationBus::NotificationBus(const std::string& display, const std::string& directory)
    : record_(directory + "/notifications.txt") {
  // Every tool is checked before anything is started, so a missing one leaves no processes behind.
  for (const char* tool : {"dbus-daemon", "dbus-monitor", "dbus-send", "dunst"}) {
    if (FindProgram(tool).empty()) {
      problem_ =
          std::string(tool) + " is not installed (Debian packages dbus-daemon, dbus-bin, dunst)";
      return;
    }
  }
  const std::string socket = directory + "/bus";
  const std::string address = "unix:path=" + socket;
  try {
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=" + address},
        SessionChild());
    // The daemon's socket file appearing is taken as the sign that the bus accepts connections.
    if (!WaitFor([&] { return std::filesystem::exists(socket); })) {
      problem_ = "dbus-daemon did not start";
      return;
    }
    ChildOptions on_bus = SessionChild();
    on_bus.environment =
        EnvironmentWith({"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + address});
    on_bus.out = ChildOutput::ToFile(record_);
    // What the program asks for, and the probes below that show the monitor
    // and the server both listening.
    monitor_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-monitor", "--address", address,
                                 "type='method_call',interface='org.freedesktop.Notifications'"},
        on_bus);
    // `on_bus` is reused, so dunst gets the same display and bus address, with its output thrown
    // away.
    on_bus.out = ChildOutput::Null();
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{"dunst"}, on_bus);
  } catch (const std::runtime_error& failure) {
    problem_ = failure.what();
    return;
  }
  auto recorded = [&] {
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // Ready needs both: dbus-send with --print-reply exits 0 only once a server answers, and the
  // record then shows the monitor saw the call.
  const bool ready = WaitFor([&] {
    if (RunTool({"dbus-send", "--bus=" + address, "--print-reply",
                 "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 "org.freedesktop.Notifications.GetServerInformation"}) != 0) {
      return false;
    }
    return recorded().find("member=GetServerInformation") != std::string::npos;
  });
  if (!ready) {
    problem_ = "dunst or dbus-monitor did not come up on the test's bus";
    return;
  }
  // Set last, so a non-empty address means everything came up.
  address_ = address;
}

std::vector<std::string> NotificationBus::Texts() const {
  // dbus-monitor shows a call as its header line and then one line per
  // argument; the fifth argument of Notify is the text.
  std::ifstream in(record_);
  std::vector<std::string> texts;
  std::string line;
  // -1 means outside a Notify call. A Notify header sets it to 0, and each later line adds one.
  int argument = -1;
  while (std::getline(in, line)) {
    if (line.rfind("method call ", 0) == 0) {
      // Any other call's header sets -1, so its argument lines are skipped.
      argument = line.find("member=Notify") != std::string::npos ? 0 : -1;
      continue;
    }
    if (argument < 0) continue;
    if (++argument == 5) {
      const auto open = line.find('"');
      const auto close = line.rfind('"');
      // The text between the first and last quote is kept, so `string "Saved"` gives Saved. With
      // no quotes, both finds return npos, `open < close` is false, and the whole line is kept.
      texts.push_back(open < close ? line.substr(open + 1, close - open - 1) : line);
    }
  }
  return texts;
}

}  // namespace scrivlet::test_support
