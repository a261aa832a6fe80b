#pragma once

#include <memory>

#include "shell/status_window.h"

namespace scrivlet {

// The status window on Qt Widgets; the running QApplication must outlive it.
// Its parts carry object names for whoever looks from outside: "newest",
// "stats", "plot", "lines".
std::unique_ptr<StatusWindow> MakeQtStatusWindow();

}  // namespace scrivlet
