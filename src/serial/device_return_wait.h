#pragma once
// Waiting for a lost device to come back: the platform watches for it and
// calls back when an attempt to reopen it is worth making.

#include <functional>
#include <memory>

#include "base/result.h"
#include "loop/main_loop.h"
#include "serial/serial_link.h"

namespace scrivlet {

// Waiting for a lost device to come back; ends with the object.
class DeviceReturnWait {
 public:
  virtual ~DeviceReturnWait() = default;
};

// Calls `attempt` on the main thread whenever the device of `request` may be
// back: once soon after the start, then as the platform can tell, never in a
// busy loop. `attempt` tries to reopen it and says whether it did; it may
// destroy the watch. Fails when the platform cannot watch at all (no
// inotify descriptor left, say): the device is then not waited for.
Result<std::unique_ptr<DeviceReturnWait>> WaitForDeviceReturn(MainLoop& loop,
                                                              const SerialLinkRequest& request,
                                                              std::function<bool()> attempt);

}  // namespace scrivlet
