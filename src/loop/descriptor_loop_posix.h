#pragma once
// The loop on POSIX systems, where everything that can wake the main thread
// is a descriptor: a serial device, a socket, the signal pipe.

#include <functional>
#include <memory>

#include "loop/event_loop.h"

namespace scrivlet {

class DescriptorLoop : public EventLoop {
 public:
  // A registration of a descriptor with the loop; ends with the object.
  class Watch {
   public:
    virtual ~Watch() = default;
    // A disabled watch calls nothing; re-enabling picks up a descriptor that
    // became ready meanwhile (the watch is level-triggered).
    virtual void SetEnabled(bool enabled) = 0;
  };

  // Calls `ready` on the loop's thread whenever `fd` is readable, hung up or
  // in error, until the watch is disabled or destroyed. The callback must
  // consume the condition or disable the watch, or it is called again.
  virtual std::unique_ptr<Watch> WatchReadable(int fd, std::function<void()> ready) = 0;
};

}  // namespace scrivlet
