#pragma once
// The program's own options, the same on every platform. Anything else is a
// parameter, handed to a running copy as it always was.

#include <optional>
#include <string>
#include <vector>

namespace scrivlet {

struct CommandLine {
  bool headless = false;
  bool help = false;
  bool version = false;
  bool quit = false;                  // end the copy running for the settings file
  bool status = false;                // print what the copy running for the settings file does
  std::optional<std::string> config;  // --config FILE: the settings file, naming the instance
  std::vector<std::string> parameters;
  std::string error;  // a sentence when the options cannot work; empty when they can
};

// `arguments` without the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace scrivlet
