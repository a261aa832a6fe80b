#pragma once
// A real X display for desktop tests: an Xvfb server and Debian's trayer as
// the notification area on it.

#include <memory>
#include <string>
#include <vector>

#include "support/child_process_linux.h"

namespace scrivlet::test_support {

// An Xvfb server on a display number it chose itself, so that test programs
// running side by side do not collide.
class XServer {
 public:
  // Empty `display()` and a reason in `problem()` when it could not start.
  XServer();
  const std::string& display() const { return display_; }
  const std::string& problem() const { return problem_; }
  // The server goes away under its clients, as when a session ends.
  void Stop() { server_.reset(); }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
  std::string problem_;
};

// Debian's trayer: an XEmbed notification area at the bottom right of the
// screen, on `display` or, when that is empty, on $DISPLAY.
class Trayer {
 public:
  // False when trayer is not installed or would not start.
  bool Start(const std::string& display = "");
  void Stop() { trayer_.reset(); }

 private:
  std::unique_ptr<ChildProcess> trayer_;
};

// A session bus of the test's own (dbus-daemon) with a real notification
// server on it (Debian's dunst, on `display`), and dbus-monitor writing down
// every notification asked for.
class NotificationBus {
 public:
  // `directory` holds the bus's socket and the monitor's record. Empty
  // `address()` and a reason in `problem()` when something is missing or
  // would not start.
  NotificationBus(const std::string& display, const std::string& directory);
  const std::string& address() const { return address_; }
  const std::string& problem() const { return problem_; }
  // The text of each notification asked for so far, in order.
  std::vector<std::string> Texts() const;

 private:
  std::string record_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> monitor_;
  std::string address_;
  std::string problem_;
};

}  // namespace scrivlet::test_support
