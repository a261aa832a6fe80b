#include "config/password_file.h"

namespace scrivlet {

PasswordFileContent ReadPasswordFile(const std::string& path) {
  return ReadOwnerOnlyFile("PasswordFile", path);
}

Status CheckKeyFile(const std::string& path) {
  PasswordFileContent content = ReadOwnerOnlyFile("KeyFile", path);
  if (!content) return content.error();
  WipeSecret(*content);
  return {};
}

void WipeSecret(std::string& secret) {
  // Through a volatile pointer, so the stores are not dropped as dead.
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

}  // namespace scrivlet
