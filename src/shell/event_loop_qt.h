#pragma once

#include <memory>

#include "shell/event_loop.h"

namespace scrivlet {

// The loop of the running QApplication, which must outlive it.
std::unique_ptr<EventLoop> MakeQtEventLoop();

}  // namespace scrivlet
