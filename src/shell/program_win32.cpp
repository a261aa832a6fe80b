// Program entry on Windows: a GUI program with no window of its own to show,
// only its notification-area icon.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/clock.h"
#include "capture/file_system.h"
#include "config/settings.h"
#include "shell/application_title.h"
#include "shell/command_line.h"
#include "shell/desktop.h"
#include "shell/program.h"
#include "shell/reporter.h"

namespace scrivlet {
namespace {

std::string ExecutablePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The settings file as one path however it was named.
std::string CanonicalPath(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

// A GUI program has no console of its own: --status writes to the one it
// was started from, or to whatever standard output it was given.
void UseParentConsole() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    (void)std::freopen("CONOUT$", "w", stdout);
    (void)std::freopen("CONOUT$", "w", stderr);
  }
}

int Run() {
  const std::string executable = ExecutablePath();
  const std::string title = ApplicationTitle(executable);
  // The runtime's split of the command line: blanks separate parameters,
  // double quotes group them and are removed.
  const CommandLine line = ParseCommandLine(std::vector<std::string>(__argv + 1, __argv + __argc));
  std::optional<NamedSettings> config;
  if (line.config) {
    const std::string full = CanonicalPath(*line.config);
    config = NamedSettings{full, full, {}};
  }
  const ProgramEnvironment environment = MakeProgramEnvironment(executable, title, line, config);
  if (!line.error.empty() || line.quit || line.status) {
    UseParentConsole();
    if (!line.error.empty()) {
      SayOnStderr(title, line.error);
      return kExitUsage;
    }
    return RunRequest(environment, line.quit ? InstanceRequest::kQuit : InstanceRequest::kStatus);
  }
  auto desktop = MakeWin32Desktop(title);
  return RunProgram(*desktop, title, environment);
}

}  // namespace
}  // namespace scrivlet

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The last resort: what the system refuses before the loop can run (no
  // window for it) is said, never an abort.
  try {
    return scrivlet::Run();
  } catch (const std::exception& failure) {
    scrivlet::SayOnStderr("Scrivlet", std::string("cannot run: ") + failure.what());
    return scrivlet::kExitLoopFailed;
  }
}
