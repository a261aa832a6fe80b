#pragma once
// The MQTT password, read from a file of its own: the settings file may be
// read by anyone who may read the program's folder, a password file only by
// its owner. The private key of a client certificate is held to the same
// rules.

#include <string>
#include <string_view>

namespace scrivlet {

struct PasswordFileContent {
  std::string password;  // the file's first line, without its end
  std::string problem;   // why the file was not used; empty when it was
};

// Reads `path` only when it is a regular file that nobody but its owner (the
// user running the program) may access; otherwise `problem` says what is
// wrong and what to do, one sentence naming the file, never its content.
PasswordFileContent ReadPasswordFile(const std::string& path);

// The same, for the file that setting `key` names: `problem` names it so.
PasswordFileContent ReadOwnerOnlyFile(std::string_view key, const std::string& path);

// Why the private key at `path` (setting KeyFile) must not be used, by the
// password file's rules; "" when it may be. The TLS library reads the key
// itself: nothing of it is kept here.
std::string KeyFileProblem(const std::string& path);

// Overwrites a secret before its memory is given back.
void WipeSecret(std::string& secret);

}  // namespace scrivlet
