#pragma once

#include <memory>

#include "loop/event_loop.h"
#include "shell/tray_host.h"

namespace scrivlet {

// The Windows notification area through Shell_NotifyIconA. Every command
// runs through `loop`'s Dispatch, so no failure crosses the system's frames.
std::unique_ptr<TrayHost> MakeWin32TrayHost(EventLoop& loop);

}  // namespace scrivlet
