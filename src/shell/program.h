#pragma once
// What both programs do once they know their platform: build the main
// window, run start-up, run the loop, end; or ask the running copy.

#include <optional>
#include <string>

#include "shell/command_line.h"
#include "shell/desktop.h"
#include "shell/main_form.h"
#include "shell/main_instance.h"

namespace scrivlet {

// What the command line asks the program to run with: the settings file
// beside `executable`, or `config_path`, the one --config names as one path
// per file (the platform's canonical form), which then names the instance
// as well.
ProgramEnvironment MakeProgramEnvironment(const std::string& executable, const std::string& title,
                                          const CommandLine& line,
                                          const std::optional<std::string>& config_path);

// Returns the process's exit code (the kExit... values of main_form.h): 0
// for a normal end or a second copy that gave way.
int RunProgram(Desktop& desktop, const std::string& title, const ProgramEnvironment& environment);

// --quit and --status: asks the copy running for the environment's
// instance; prints the status on stdout, or says on stderr that none runs.
int RunRequest(const ProgramEnvironment& environment, InstanceRequest request);

}  // namespace scrivlet
