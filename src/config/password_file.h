#pragma once
// The MQTT password, read from a file of its own: the settings file may be
// read by anyone who may read the program's folder, a password file only by
// its owner.

#include <string>

namespace scrivlet {

struct PasswordFileContent {
  std::string password;  // the file's first line, without its end
  std::string problem;   // why the file was not used; empty when it was
};

// Reads `path` only when it is a regular file that nobody but its owner (the
// user running the program) may access; otherwise `problem` says what is
// wrong and what to do, one sentence naming the file, never its content.
PasswordFileContent ReadPasswordFile(const std::string& path);

// Overwrites a secret before its memory is given back.
void WipeSecret(std::string& secret);

}  // namespace scrivlet
