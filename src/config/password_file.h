#pragma once
// The MQTT password, read from a file of its own: the settings file may be
// read by anyone who may read the program's folder, a password file only by
// its owner. The private key of a client certificate is held to the same
// rules.

#include <string>
#include <string_view>

#include "base/result.h"

namespace scrivlet {

// The file's first line, without its end; or, when the file must not be
// used, what is wrong and what to do, one sentence naming the file, never
// its content.
using PasswordFileContent = Result<std::string>;

// Reads `path` only when it is a regular file that nobody but its owner (the
// user running the program) may access.
PasswordFileContent ReadPasswordFile(const std::string& path);

// The same, for the file that setting `key` names: a failure names it so.
PasswordFileContent ReadOwnerOnlyFile(std::string_view key, const std::string& path);

// Whether the private key at `path` (setting KeyFile) may be used, by the
// password file's rules. The TLS library reads the key itself: nothing of it
// is kept here.
Status CheckKeyFile(const std::string& path);

// Overwrites a secret before its memory is given back.
void WipeSecret(std::string& secret);

}  // namespace scrivlet
