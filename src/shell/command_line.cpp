/*
 * Parses the options in a single pass, and any argument it does not recognise becomes a parameter.
 * The first usage error stops the parse and returns the line as filled so far.
 */
#include "shell/command_line.h"

namespace scrivlet {

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--headless") {
      line.headless = true;
    } else if (arg == "--help") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--quit") {
      line.quit = true;
    } else if (arg == "--status") {
      line.status = true;
    } else if (arg == "--config" || arg.starts_with("--config=")) {
      std::string file;
      if (arg == "--config") {
        if (i + 1 == arguments.size()) {
          line.error = "--config needs the settings file after it";
          return line;
        }
        file = arguments[++i];
      } else {
        // The literal's size counts its terminating null, hence the minus one: "--config=a.ini"
        // yields "a.ini".
        file = arg.substr(sizeof("--config=") - 1);
      }
      if (file.empty()) {
        line.error = "--config needs the settings file after it";
        return line;
      }
      if (line.config && *line.config != file) {
        line.error = "--config is given twice";
        return line;
      }
      line.config = file;
    } else {
      line.parameters.push_back(arg);
    }
  }
  // Checked after the loop, so the two options conflict whichever comes first.
  if (line.quit && line.status) line.error = "--quit and --status cannot go together";
  return line;
}

}  // namespace scrivlet
