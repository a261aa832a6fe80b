#pragma once
// The main thread's loop on Windows: the message loop, which takes work
// handed over from other threads.

#include "loop/event_loop.h"

namespace scrivlet {

using MainLoop = EventLoop;

}  // namespace scrivlet
