#pragma once
// A serial line for the cases every platform's port must pass: the
// program's side, which a TVaComm opens, and the far end, which the test
// writes to and can take away, the device with it, and bring back. Each
// platform makes its lines in its own port_pair file; the cases are written
// once against this.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loop/main_loop.h"
#include "serial/va_comm.h"

namespace scrivlet::test_support {

class PortPair {
 public:
  virtual ~PortPair() = default;

  // Sets `comm` to open the program's side.
  virtual void Aim(TVaComm& comm) const = 0;
  // What is written here comes out at the program's side. Throws when the
  // far end refuses it.
  virtual void Send(std::string_view bytes) = 0;
  // The far end goes, and the program's device with it, as when an adapter
  // is pulled out; returns once both have gone.
  virtual void TakeAway() = 0;
  // A new far end and the device back under the same name; returns once the
  // far end takes bytes again.
  virtual void GiveBack() = 0;
  // Whether this process still has the device last taken away open; none
  // where the platform gives the test no way to look.
  virtual std::optional<bool> HeldHere() const = 0;
  // The longest the port may take to notice that a device is back: how long
  // to watch before saying it did not.
  virtual std::chrono::milliseconds ReturnNoticeTime() const = 0;
};

// One way this platform has of setting up a line.
struct PortPairKind {
  std::string name;  // as the case's name ends
  // A fresh line; null when this run has none (no ports mapped).
  std::function<std::unique_ptr<PortPair>()> make;
};

// The platform's kinds of line, the plain one first; the others differ in
// how the program names the device, which matters when it must find the
// device again.
std::vector<PortPairKind> PortPairKinds();

// The loop the program runs its port on, on this platform.
std::unique_ptr<MainLoop> MakeMainLoop();

// User plus system CPU time this process has used so far.
double ProcessCpuSeconds();

}  // namespace scrivlet::test_support
