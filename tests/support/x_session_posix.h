#pragma once
// A real X display for desktop tests: an Xvfb server and Debian's trayer as
// the notification area on it.

#include <memory>
#include <string>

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

}  // namespace scrivlet::test_support
