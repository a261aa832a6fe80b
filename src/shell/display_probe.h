#pragma once

namespace scrivlet {

// Whether a desktop is there to run on: DISPLAY or WAYLAND_DISPLAY is set
// and, for a local display, its server answers. A remote X display is taken
// on trust.
bool DesktopReachable();

}  // namespace scrivlet
