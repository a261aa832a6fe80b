#pragma once

#include <memory>

#include "loop/event_loop.h"

namespace scrivlet {

// The thread's Windows message loop. Work handed over by other threads
// arrives as a message to a window of the loop's own, so the loops of modal
// boxes and menus serve it too.
std::unique_ptr<EventLoop> MakeMessageLoop();

}  // namespace scrivlet
