#pragma once
// What both programs do once they know their platform: build the main
// window, run start-up, run the loop, end; or ask the running copy.

#include <string>

#include "shell/desktop.h"
#include "shell/main_form.h"
#include "shell/main_instance.h"

namespace scrivlet {

// Returns the process's exit code (the kExit... values of main_form.h): 0
// for a normal end or a second copy that gave way.
int RunProgram(Desktop& desktop, const std::string& title, const ProgramEnvironment& environment);

// --quit and --status: asks the copy running for the environment's
// instance; prints the status on stdout, or says on stderr that none runs.
int RunRequest(const ProgramEnvironment& environment, InstanceRequest request);

}  // namespace scrivlet
