#pragma once
// What both programs do once they know their desktop: build the main
// window, run start-up, run the loop, end.

#include <string>

#include "shell/desktop.h"
#include "shell/main_form.h"

namespace scrivlet {

// Returns the process's exit code: 0 for a normal end or a second copy that
// gave way, 1 when the port could not be opened, 2 when the main loop
// itself failed (after the "Exit" path has written out the log).
int RunProgram(Desktop& desktop, const std::string& title, const ProgramEnvironment& environment);

}  // namespace scrivlet
