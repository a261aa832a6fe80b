#pragma once

#include <memory>
#include <string>

#include "loop/event_loop.h"
#include "shell/status_window.h"

namespace scrivlet {

// The status window on Win32 and GDI, captioned `title` followed by
// " status". Every refresh and click runs through `loop`'s Dispatch, so no
// failure crosses the system's frames. Its newest value, statistics and
// lines are child controls (STATIC and EDIT) whose texts can be read from
// outside; the plot is painted.
std::unique_ptr<StatusWindow> MakeWin32StatusWindow(EventLoop& loop, const std::string& title);

}  // namespace scrivlet
