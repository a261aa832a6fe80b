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

// The settings file --config names, as the platform sees it.
struct NamedSettings {
  // Absolute, but with its links left as they are: relative names in the
  // file are under the folder the user named, not a link target's.
  std::string path;
  // One path per file (the platform's canonical form): names the instance.
  std::string canonical;
  // The file's identity (device and inode) where the platform has one.
  std::string identity;
};

// What the command line asks the program to run with: the settings file
// beside `executable`, or the one --config names, which then names the
// instance as well.
ProgramEnvironment MakeProgramEnvironment(const std::string& executable, const std::string& title,
                                          const CommandLine& line,
                                          const std::optional<NamedSettings>& config);

// Returns the process's exit code (the kExit... values of main_form.h): 0
// for a normal end or a second copy that gave way.
int RunProgram(Desktop& desktop, const std::string& title, const ProgramEnvironment& environment);

// --quit and --status: asks the copy running for the environment's
// instance; prints the status on stdout, or says on stderr that none runs.
int RunRequest(const ProgramEnvironment& environment, InstanceRequest request);

}  // namespace scrivlet
