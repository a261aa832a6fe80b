#include "shell/program.h"

#include <exception>

#include "shell/application.h"
#include "shell/reporter.h"

namespace scrivlet {

int RunProgram(Desktop& desktop, const std::string& title, const ProgramEnvironment& environment) {
  TApplication application(desktop, title);
  {
    TForm1 form(application, environment);
    // Leaving here frees the form and its tray icon again.
    if (form.MainInstance1->AnotherCopyRuns()) return 0;
    form.FormCreate();
    try {
      application.Run();
    } catch (const std::exception& failure) {
      // The loop cannot go on: end as "Exit" would, but say so.
      SayOnStderr(title, std::string("the main loop failed: ") + failure.what());
      form.Exit1Click();
      return 2;
    }
  }
  return application.ExitCode;
}

}  // namespace scrivlet
