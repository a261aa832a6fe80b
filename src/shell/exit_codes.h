#pragma once
// The process's exit codes, as --help and docs/linux.md list them, so that a
// service manager or a script can tell what happened.

namespace scrivlet {

inline constexpr int kExitPortNotOpened = 1;  // the serial port could not be opened at start
inline constexpr int kExitLoopFailed = 2;     // the main loop itself failed
inline constexpr int kExitLogIncomplete = 3;  // the capture log was asked for and is not whole
inline constexpr int kExitNoCopyRuns = 4;     // --quit or --status: no copy runs for those settings
inline constexpr int kExitDesktopLost = 5;    // the desktop's display went away
inline constexpr int kExitUsage = 64;         // the command line cannot work

}  // namespace scrivlet
