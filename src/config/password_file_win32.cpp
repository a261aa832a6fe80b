#include <windows.h>

#include "base/unique_handle_win32.h"
#include "config/password_file.h"

namespace scrivlet {
namespace {

constexpr DWORD kMaxSize = 64 * 1024;

}  // namespace

// Windows has no mode bits: who may read the file is its folder's and its
// own access list, which the user sets up (a folder of the user's profile
// is the user's alone by default).
PasswordFileContent ReadPasswordFile(const std::string& path) {
  const std::string name = "PasswordFile " + path;
  UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return {{}, name + " cannot be read (error " + std::to_string(::GetLastError()) + ")"};
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return {{}, name + " is not a regular file"};
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxSize) {
    return {{}, name + " is too long for a password"};
  }
  std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!content.empty() &&
      !::ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &got, nullptr)) {
    const DWORD error = ::GetLastError();
    WipeSecret(content);
    return {{}, name + " cannot be read (error " + std::to_string(error) + ")"};
  }
  PasswordFileContent out;
  const std::size_t end = std::min<std::size_t>(got, content.find_first_of("\r\n"));
  out.password.assign(content, 0, end);
  WipeSecret(content);
  return out;
}

}  // namespace scrivlet
