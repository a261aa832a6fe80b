#include "shell/program.h"

#include <cstdio>
#include <exception>

#include "shell/application.h"
#include "shell/end_program.h"

namespace scrivlet {

int RunProgram(Desktop& desktop, const std::string& title, const ProgramEnvironment& environment) {
  TApplication application(desktop, title);
  try {
    TForm1 form(application, environment);
    form.FormCreate();
    try {
      application.Run();
    } catch (const std::exception& failure) {
      // The loop cannot go on: end as "Exit" would, but say so.
      std::fprintf(stderr, "%s: the main loop failed: %s\n", title.c_str(), failure.what());
      std::fflush(stderr);
      form.Exit1Click();
      return 2;
    }
  } catch (const EndProgram& end) {
    return end.exit_code;
  }
  return application.ExitCode;
}

}  // namespace scrivlet
