// Program entry on Linux: a tray program on a desktop, a quiet capture
// service without one.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/clock.h"
#include "capture/file_system.h"
#include "config/settings.h"
#include "shell/application_title.h"
#include "shell/command_line.h"
#include "shell/desktop.h"
#include "shell/desktop_module.h"
#include "shell/display_probe.h"
#include "shell/program.h"
#include "shell/reporter.h"
#include "usage_text.h"
#include "version.h"

namespace scrivlet {
namespace {

std::string ExecutablePath(const char* argv0) {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n > 0) {
    path.resize(static_cast<std::size_t>(n));
    return path;
  }
  char* resolved = ::realpath(argv0, nullptr);
  if (resolved == nullptr) return argv0;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

void PrintHelp(const std::string& title) {
  std::printf("Usage: %s %s\n\n%s", title.c_str(), kUsageSynopsis, kUsageText);
}

bool DisplayNamed() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && x[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

// The settings file as one path however it was named, so that two names of
// one file are one instance: a missing file by its folder's real path.
std::string CanonicalPath(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr); real != nullptr) {
    std::string result(real);
    std::free(real);
    return result;
  }
  const std::string folder = DirectoryOf(path);
  const std::string name = path.substr(folder.size());
  std::string base = folder.empty() ? std::string(".") : folder;
  if (char* real = ::realpath(base.c_str(), nullptr); real != nullptr) {
    std::string result(real);
    std::free(real);
    return result + "/" + name;
  }
  return path;
}

// The settings file as the user named it, made absolute without following
// its links: `--config scale.ini`, a link to /etc/scrivlet/scale.ini, keeps
// its relative names in the folder the user named. Only the instance is
// named by the file the link leads to, and by that file's identity, so that
// two names of one file, hard links included, are one instance.
NamedSettings NameSettings(const std::string& given) {
  NamedSettings named;
  named.path = given;
  if (given.front() != '/') {
    if (char* cwd = ::getcwd(nullptr, 0); cwd != nullptr) {
      named.path = std::string(cwd) + "/" + given;
      std::free(cwd);
    }
  }
  named.canonical = CanonicalPath(given);
  struct stat st {};
  if (::stat(given.c_str(), &st) == 0) {
    named.identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  return named;
}

int Run(int argc, char** argv) {
  const std::string executable = ExecutablePath(argv[0]);
  const std::string title = ApplicationTitle(executable);
  const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line.error.empty()) {
    SayOnStderr(title, line.error + " (see --help)");
    return kExitUsage;
  }
  if (line.help) {
    PrintHelp(title);
    return 0;
  }
  if (line.version) {
    std::printf("%s %s\n", title.c_str(), SCRIVLET_VERSION);
    return 0;
  }

  const ProgramEnvironment environment = MakeProgramEnvironment(
      executable, title, line,
      line.config ? std::optional(NameSettings(*line.config)) : std::nullopt);
  if (line.quit) return RunRequest(environment, InstanceRequest::kQuit);
  if (line.status) return RunRequest(environment, InstanceRequest::kStatus);

  bool headless = line.headless;
  if (!headless && DisplayNamed() && !DesktopReachable()) {
    // The toolkit would abort; capturing without an icon is more use.
    SayOnStderr(title, "the display does not answer; running headless");
    headless = true;
  }
  headless = headless || !DisplayNamed();

  std::unique_ptr<Desktop> desktop;
  if (!headless) {
    Result<std::unique_ptr<Desktop>> loaded =
        LoadDesktopModule(DirectoryOf(environment.executable_path), argc, argv, title);
    if (loaded) {
      desktop = std::move(*loaded);
    } else {
      SayOnStderr(title, "no desktop (" + loaded.error().text + "); running headless");
    }
  }
  if (!desktop) desktop = MakeNoDesktop();
  return RunProgram(*desktop, title, environment);
}

}  // namespace
}  // namespace scrivlet

int main(int argc, char** argv) {
  // The last resort: what the system refuses before the loop can run (no
  // pipe for it) is said, never an abort.
  try {
    return scrivlet::Run(argc, argv);
  } catch (const std::exception& failure) {
    scrivlet::SayOnStderr("scrivlet", std::string("cannot run: ") + failure.what());
    return scrivlet::kExitLoopFailed;
  }
}
