#include "shell/program.h"

#include <cstdio>
#include <exception>

#include "capture/clock.h"
#include "capture/file_system.h"
#include "config/settings.h"
#include "shell/application.h"
#include "shell/application_title.h"
#include "shell/reporter.h"

namespace scrivlet {

ProgramEnvironment MakeProgramEnvironment(const std::string& executable, const std::string& title,
                                          const CommandLine& line,
                                          const std::optional<NamedSettings>& config) {
  ProgramEnvironment environment{executable,
                                 SettingsFilePath(DirectoryOf(executable)),
                                 InstanceKey{title, {}},
                                 line.parameters,
                                 SystemFileSystem(),
                                 SystemClock()};
  if (config) {
    environment.settings_path = config->path;
    environment.instance.settings_path = config->canonical;
    environment.instance.identity = config->identity;
  }
  environment.instance.settings_file = environment.settings_path;
  return environment;
}

int RunProgram(Desktop& desktop, const std::string& title, const ProgramEnvironment& environment) {
  TApplication application(desktop, title);
  {
    TForm1 form(application, environment);
    if (form.MainInstance1->AnotherCopyRuns()) {
      // Nobody would see the hand-over without a desktop: one line says it.
      // The running copy's settings, as it told them: a copy found by the
      // title alone may read another file than this one would.
      const long pid = form.MainInstance1->AnotherCopyPid();
      const std::string& theirs = form.MainInstance1->AnotherCopySettings();
      SayOnStderr(title, "a copy already runs" +
                             (theirs.empty() ? std::string() : " for " + theirs) +
                             (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) +
                             "; this one ends");
      // Leaving here frees the form and its tray icon again.
      return 0;
    }
    form.FormCreate();
    if (const Status ran = application.Run(); !ran) {
      // The loop cannot go on: end as "Exit" would, but say so.
      SayOnStderr(title, "the main loop failed: " + ran.error().text);
      form.Exit1Click();
      return kExitLoopFailed;
    }
  }
  return application.ExitCode;
}

int RunRequest(const ProgramEnvironment& environment, InstanceRequest request) {
  const Result<std::string> answer = AskRunningCopy(environment.instance, request);
  if (!answer) {
    SayOnStderr(environment.instance.title,
                "no copy runs for " + environment.settings_path + " (" + answer.error().text + ")");
    return kExitNoCopyRuns;
  }
  if (request == InstanceRequest::kStatus) {
    std::fwrite(answer->data(), 1, answer->size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace scrivlet
