// Program entry on Windows: a GUI program with no window of its own to show,
// only its notification-area icon.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capture/clock.h"
#include "capture/file_system.h"
#include "config/settings.h"
#include "shell/application_title.h"
#include "shell/desktop.h"
#include "shell/program.h"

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

int Run() {
  const std::string executable = ExecutablePath();
  ProgramEnvironment environment{
      executable, SettingsFilePath(DirectoryOf(executable)), {}, SystemFileSystem(), SystemClock()};
  // The runtime's split of the command line: blanks separate parameters,
  // double quotes group them and are removed.
  for (int i = 1; i < __argc; ++i) environment.parameters.emplace_back(__argv[i]);
  const std::string title = ApplicationTitle(environment.executable_path);
  auto desktop = MakeWin32Desktop(title);
  return RunProgram(*desktop, title, environment);
}

}  // namespace
}  // namespace scrivlet

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return scrivlet::Run(); }
